#!/usr/bin/env python3
"""Chromium's native-messaging policies against nudge-register check.

For each row of a table of managed policy files, real headless Chromium
loads the test extension of browsers.py (in its ping-only mode) and pings
the host registered per user, and nudge-register check must tell the same
story: "works" and status 0 exactly when Chromium runs the host, and the
deciding policy and its file otherwise.

The policy files go in /etc/chromium/policies/managed, which Chromium reads
whatever its profile: the test runs in a mount namespace of its own, with a
copy of /etc/chromium bound over the real one, so the machine's /etc stays
as it was for everyone else. It needs root (status 77 without).

usage: policies.py --host PATH --register PATH
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import browsers

SKIP = 77
ETC = '/etc/chromium'
MANAGED = os.path.join(ETC, 'policies', 'managed')
SYSTEM_HOSTS = os.path.join(ETC, 'native-messaging-hosts')
HOST_RUNS = ['{"id":"probe","ok":true,"protocol":2}']
DISABLED = 'Access to the native messaging host was disabled by the system administrator.'
NOT_FOUND = 'Specified native messaging host not found.'
WORKS = '  works: the host answers a ping with protocol 2\n'

# (what, {folder: {file: policies}}, system-wide manifest too, what Chromium
# says, what check must print[, how the manifest install wrote is edited]).
# A folder is "managed" or "recommended"; a file's policies are an object,
# or the file's bytes. What check must print is one text or several.
BLOCK = {'00-block.json': {'NativeMessagingBlocklist': ['*']}}
ALLOW = b'"NativeMessagingAllowlist": ["' + browsers.HOST_NAME.encode() + b'"]'


def allowed(text):
    """The blocklist "*", and an allowlist of the host in a file of these bytes (ALLOW in it)."""
    return {'managed': {**BLOCK, '10-allow.json': text}}


def skipped(what):
    """What check says when Chromium skips 10-allow.json, so that the blocklist refuses the host."""
    return ('NativeMessagingBlocklist (set in %s/00-block.json) holds "*"' % MANAGED,
            'note: the browser skips %s/10-allow.json: %s' % (MANAGED, what))


NOT_JSON = 'it is not JSON as the browser reads it (at byte '
ROWS = [
    ('no policy', {}, False, None, WORKS),
    ('blocklist "*"', {'managed': {'block.json': {'NativeMessagingBlocklist': ['*']}}}, False, DISABLED,
     'NativeMessagingBlocklist (set in %s/block.json) holds "*"' % MANAGED),
    # The two lists in files of their own: the folder's files combine.
    ('blocklist "*", allowlist nudge.host', {'managed': {
        '10-block.json': {'NativeMessagingBlocklist': ['*']},
        '20-allow.json': {'NativeMessagingAllowlist': [browsers.HOST_NAME]}}}, False, None, WORKS),
    ('per-user hosts off', {'managed': {'hosts.json': {'NativeMessagingUserLevelHosts': False}}}, False, NOT_FOUND,
     'NativeMessagingUserLevelHosts is false (set in %s/hosts.json)' % MANAGED),
    ('per-user hosts off, a system-wide manifest', {'managed': {
        'hosts.json': {'NativeMessagingUserLevelHosts': False}}}, True, None, WORKS),
    # Of two files that set the same policy, the later name wins.
    ('allowlist overridden by a later file', {'managed': {
        'a.json': {'NativeMessagingBlocklist': ['*'], 'NativeMessagingAllowlist': [browsers.HOST_NAME]},
        'b.json': {'NativeMessagingAllowlist': ['other.host']}}}, False, DISABLED,
     'NativeMessagingAllowlist (set in %s/b.json) does not hold' % MANAGED),
    # Every file counts, whatever its name.
    ('blocklist in a file not named .json', {'managed': {'block': {'NativeMessagingBlocklist': ['*']}}}, False,
     DISABLED, '(set in %s/block)' % MANAGED),
    # Chromium reads comments and trailing commas; a file as text is written as it is.
    ('comments and a trailing comma', {'managed': {
        'c.json': '{"NativeMessagingBlocklist": ["*"], // no host at all\n}'}}, False, DISABLED,
     'NativeMessagingBlocklist (set in %s/c.json) holds "*"' % MANAGED),
    # The name the blocklist had before Chromium 86 no longer counts.
    ('the old name NativeMessagingBlacklist', {'managed': {'old.json': {'NativeMessagingBlacklist': ['*']}}}, False,
     None, WORKS),
    # Recommended policies do not count for native messaging.
    ('recommended blocklist', {'recommended': {'block.json': {'NativeMessagingBlocklist': ['*']}}}, False, None,
     WORKS),
    # Chromium's JSON reader skips a whole file it fails on; what it takes is read.
    ('an allowlist in a file with the byte \\xff in a string', allowed(b'{' + ALLOW + b', "x": "\xff"}'), False,
     DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file with an encoded surrogate', allowed(b'{' + ALLOW + b', "x": "\xed\xa0\x80"}'), False,
     DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file with {,}', allowed(b'{' + ALLOW + b', "x": {,}}'), False, DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file with [,]', allowed(b'{' + ALLOW + b', "x": [,]}'), False, DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file with a raw tab in a string', allowed(b'{' + ALLOW + b', "x": "a\tb"}'), False,
     DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file nested 200 deep', allowed(b'{' + ALLOW + b', "x": ' + b'[' * 199 + b']' * 199 + b'}'),
     False, DISABLED, skipped(NOT_JSON)),
    ('an allowlist in a file nested 199 deep, with \\xff in a comment, a raw newline, \\x41 and a byte order mark',
     allowed(b'\xef\xbb\xbf{' + ALLOW + b', /* \xff */ "x": "a\nb\\x41", "y": ' + b'[' * 198 + b']' * 198 + b'}'),
     False, None, WORKS),
    # A wrongly typed value in the last file that sets a policy unsets it.
    ('a later file with a blocklist that is no list', {'managed': {**BLOCK, '10-b.json': b'{"NativeMessagingBlocklist": "*"}'}},
     False, None, (WORKS, 'note: NativeMessagingBlocklist (set in %s/10-b.json) is a string' % MANAGED)),
    ('per-user hosts off as 0', {'managed': {'hosts.json': {'NativeMessagingUserLevelHosts': 0}}}, False, None,
     (WORKS, 'note: NativeMessagingUserLevelHosts (set in %s/hosts.json) is a number' % MANAGED)),
    # Manifests, as Chromium reads them.
    ('a manifest whose description holds the byte \\xff', {}, False, NOT_FOUND,
     'it is not JSON as chromium reads it (at byte', lambda text: text.replace(b'nudge: moves', b'nudge\xff: moves')),
    ('a manifest with a comment, a byte order mark, a raw newline and \\x41 in its description', {}, False, None,
     WORKS, lambda text: b'\xef\xbb\xbf// a note\n' + text.replace(b'nudge: moves', b'nudge:\n\\x41 moves')),
]


def run_row(row, args, root, env):
    what, folders, system_wide, refusal, said, edit = row if len(row) == 6 else row + (None,)
    said = (said,) if isinstance(said, str) else said
    for folder in ('managed', 'recommended'):
        shutil.rmtree(os.path.join(ETC, 'policies', folder), ignore_errors=True)
    for folder, files in folders.items():
        os.makedirs(os.path.join(ETC, 'policies', folder))
        for name, policies in files.items():
            with open(os.path.join(ETC, 'policies', folder, name), 'wb') as f:
                if isinstance(policies, str):
                    f.write(policies.encode())
                elif isinstance(policies, bytes):
                    f.write(policies)
                else:
                    f.write(json.dumps(policies).encode())
    system_manifest = os.path.join(SYSTEM_HOSTS, browsers.HOST_NAME + '.json')
    if os.path.exists(system_manifest):
        os.remove(system_manifest)

    row_root = tempfile.mkdtemp(prefix='row-', dir=root)
    listener = browsers.Listener()
    try:
        extension = browsers.extension_dir(row_root, 'chromium', listener, False, 1)
        config_path = os.path.join(extension, 'config.json')
        with open(config_path) as f:
            config = json.load(f)
        config['pingOnly'] = True
        with open(config_path, 'w') as f:
            json.dump(config, f)
        command, profile = browsers.chromium_command(row_root, extension, env)
        where = ['--browser', 'chromium', '--user-data-dir', profile]
        status, _ = browsers.run_register(args.register, ['install', '--chrome-extension',
                                                          browsers.chrome_id(browsers.CHROME_KEY)] + where
                                          + ['--host', args.host], env)
        browsers.expect(status == 0, '%s: nudge-register install failed' % what)
        if edit:
            manifest = os.path.join(profile, 'NativeMessagingHosts', browsers.HOST_NAME + '.json')
            with open(manifest, 'rb') as f:
                text = f.read()
            with open(manifest, 'wb') as f:
                f.write(edit(text))
        if system_wide:
            os.makedirs(SYSTEM_HOSTS, exist_ok=True)
            shutil.copy(os.path.join(profile, 'NativeMessagingHosts', browsers.HOST_NAME + '.json'),
                        system_manifest)
        status, output = browsers.run_register(args.register, ['check'] + where, env)

        browser = browsers.Browser(command, env, os.path.join(row_root, 'browser.log'))
        try:
            reports = browsers.collect(listener, browser, browsers.BROWSER_SECONDS)
        except browsers.Failure as e:
            raise browsers.Failure('%s: %s\n--- browser log ---\n%s' % (what, e, browser.log_text()[-5000:]))
        finally:
            browser.stop()
    finally:
        listener.close()
    probe = reports['probe']
    if refusal is None:
        browsers.expect(probe['answers'] == HOST_RUNS, '%s: Chromium did not run the host: %s' % (what, probe))
    else:
        browsers.expect(probe['answers'] == [] and probe['error'] == refusal,
                        '%s: Chromium said %s, not "%s"' % (what, probe, refusal))
    want = 0 if refusal is None else 1
    browsers.expect(status == want and all(text in output for text in said),
                    '%s: check gave status %d, not %d, or did not say %r:\n%s' % (what, status, want, said, output))
    print('%s: Chromium %s; check status %d\n' % (what, 'runs the host' if refusal is None else
                                                  'says "%s"' % refusal, status))


def inside(args):
    """The rows, in the namespace of their own."""
    root = tempfile.mkdtemp(prefix='nudge-policies-')
    try:
        # A copy of /etc/chromium over the real one, seen by this namespace only.
        copy = os.path.join(root, 'etc-chromium')
        shutil.copytree(ETC, copy, symlinks=True)
        subprocess.run(['mount', '--bind', copy, ETC], check=True)
        env = browsers.private_environment(root)
        for row in ROWS:
            run_row(row, args, root, env)
        return 0
    except browsers.Failure as e:
        print('FAIL: %s' % e, file=sys.stderr)
        return 1
    finally:
        subprocess.run(['umount', ETC])
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--host', required=True)
    parser.add_argument('--register', required=True)
    parser.add_argument('--inside', action='store_true', help='already in a mount namespace of its own')
    args = parser.parse_args()
    args.host = os.path.abspath(args.host)
    args.register = os.path.abspath(args.register)
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print('skipped: a mount namespace of its own needs root')
        return SKIP
    if not os.path.isdir(ETC) or not shutil.which('unshare') or not shutil.which('chromium'):
        print('skipped: needs %s, unshare and chromium' % ETC)
        return SKIP
    # unshare makes the namespace's mounts private: nothing leaks out.
    return subprocess.run(['unshare', '--mount', '--propagation', 'private', sys.executable,
                           os.path.abspath(__file__), '--inside', '--host', args.host, '--register',
                           args.register]).returncode


if __name__ == '__main__':
    sys.exit(main())
