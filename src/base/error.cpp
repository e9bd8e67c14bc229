#include "base/error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/system-error.hpp"

namespace nudge {
namespace {

constexpr auto baseTexts = textsByCode<BaseFault>({
    {BaseFault::endOfInput, "end of input"},
    {BaseFault::unexpectedEnd, "unexpected end of input"},
    {BaseFault::system, {}},  // the system's text for number()
    {BaseFault::nothingWritten, "no bytes were written"},
    {BaseFault::libraryUnavailable, {}},  // the detail
    {BaseFault::notRegularFile, "it is not a regular file"},
    {BaseFault::fileTooLarge, {}},  // "it is larger than N bytes"
});

void composeBaseFault(const Error& fault, ErrorText& text) {
  if (fault.code() == BaseFault::system) appendSystemText(static_cast<std::uint32_t>(fault.number()), text);
  if (fault.code() == BaseFault::libraryUnavailable) {
    text.append(fault.detail());
    if (fault.number() != 0) {
      text.append(": ");
      appendSystemText(static_cast<std::uint32_t>(fault.number()), text);
    }
  }
  if (fault.code() == BaseFault::fileTooLarge)
    text.append("it is larger than ").appendDecimal(fault.number()).append(" bytes");
}

constexpr FaultList baseFaults{baseTexts, composeBaseFault};

std::string_view contextText(ErrorContext context) {
  switch (context) {
    case ErrorContext::none:
      return {};
    case ErrorContext::readStandardInput:
      return "read standard input";
    case ErrorContext::writeStandardOutput:
      return "write standard output";
    case ErrorContext::writeStandardError:
      return "write standard error";
  }
  return {};
}

}  // namespace

const FaultList& faultList(BaseFault) { return baseFaults; }

Error::Error(const Error& other)
    : list_(other.list_),
      number_(other.number_),
      offset_(other.offset_),
      detailSize_(other.detailSize_),
      code_(other.code_),
      context_(other.context_) {
  if (other.detail_) {
    detail_ = std::make_unique_for_overwrite<char[]>(detailSize_);
    std::memcpy(detail_.get(), other.detail_.get(), detailSize_);
  }
}

Error::~Error() = default;

Error& Error::operator=(const Error& other) {
  if (this != &other) *this = Error(other);
  return *this;
}

Error Error::withDetail(std::string_view detail) && {
  detailSize_ = static_cast<std::uint16_t>(std::min(detail.size(), maximumDetailBytes));
  detail_.reset();
  if (detailSize_ > 0) {
    detail_ = std::make_unique_for_overwrite<char[]>(detailSize_);
    std::memcpy(detail_.get(), detail.data(), detailSize_);
  }
  return std::move(*this);
}

ErrorText& ErrorText::append(std::string_view text) noexcept {
  const std::size_t count = std::min(maximumErrorTextBytes - size_, text.size());
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (count > 0) std::memcpy(bytes_ + size_, text.data(), count);
  size_ += count;
  return *this;
}

ErrorText& ErrorText::appendDecimal(std::int64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

ErrorText& ErrorText::appendDecimal(std::uint64_t value) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return append({digits, static_cast<std::size_t>(end - digits)});
}

ErrorText describe(const Error& fault) {
  ErrorText text;
  if (!fault) return text;
  if (fault.context() != ErrorContext::none) text.append(contextText(fault.context())).append(": ");
  const FaultCode code = fault.code();
  const std::string_view fixed = code.list()->texts[code.value()];
  if (fixed.empty())
    code.list()->compose(fault, text);
  else
    text.append(fixed);
  return text;
}

}  // namespace nudge
