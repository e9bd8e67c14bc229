// Types of nudge-client.js.
// SPDX-License-Identifier: MIT

export declare const defaultHost: 'nudge.host';
export declare const defaultTimeoutMs: 5000;
export declare const maximumMessageBytes: 65536;
export declare const reconnectPauseMs: 1000;

export type NudgeErrorCode =
  | 'refused'
  | 'too-large'
  | 'host-not-found'
  | 'forbidden'
  | 'host-exited'
  | 'timeout'
  | 'closed'
  | 'no-permission'
  | 'protocol';

/**
 * 'idle': no port. 'connecting': a port is open and the host has not answered
 * on it yet (a browser opens one even when no host is registered).
 * 'connected': the host has answered on the open port. 'disconnected': the
 * last port ended by a fault.
 */
export type NudgeState = 'idle' | 'connecting' | 'connected' | 'disconnected';

/**
 * An answer of the host, as the browser hands it over. The client takes only
 * an answer that carries its request's id and whose keys below have these
 * types (sent and protocol counts, dx and dy integers of 32 bits); anything
 * else ends the port with a 'protocol' error.
 */
export interface NudgeAnswer {
  id: string;
  ok: boolean;
  error?: string;
  sent?: number;
  dx?: number;
  dy?: number;
  protocol?: number;
  [key: string]: unknown;
}

export declare class NudgeError extends Error {
  constructor(code: NudgeErrorCode, message: string, extra?: { detail?: string; cause?: unknown; answer?: NudgeAnswer });
  readonly name: 'NudgeError';
  readonly code: NudgeErrorCode;
  /** The browser's own text for the fault, '' when it gave none. */
  readonly detail: string;
  /** The host's whole answer, for 'refused'. */
  readonly answer?: NudgeAnswer;
}

/** The code that a browser's text for a failed port or sendNativeMessage stands for. */
export declare function codeOfBrowserText(text: string, otherwise?: NudgeErrorCode): NudgeErrorCode;

export interface NudgeClientOptions {
  /** The native-messaging host's name; 'nudge.host' by default. */
  host?: string;
  /**
   * How long a request may wait for its answer; 5000 by default. An integer
   * from 1 to 2147483647 (setTimeout's range), else the constructor (and
   * probe) throws a RangeError.
   */
  timeoutMs?: number;
}

export interface StateChange {
  state: NudgeState;
  /** Why the port ended, for 'disconnected'. */
  error: NudgeError | null;
}

export interface NudgeClientEventMap {
  statechange: CustomEvent<StateChange>;
}

export declare class NudgeClient extends EventTarget {
  constructor(options?: NudgeClientOptions);
  readonly state: NudgeState;
  ping(): Promise<{ protocol: number }>;
  /** dx, dy: integers from -2147483648 to 2147483647 (else TypeError or RangeError, nothing is sent). */
  move(dx: number, dy: number): Promise<{ sent: number; dx: number; dy: number }>;
  /**
   * Any JSON object; its `id` (in any letter case) is replaced by the
   * client's own. A `type` that is not a string, or a `dx` or `dy` that is not
   * an integer of 32 bits (in any letter case, null aside), is refused with a
   * TypeError or RangeError and nothing is sent: the host would answer it
   * without an id.
   */
  request(message: Record<string, unknown>): Promise<NudgeAnswer>;
  close(): void;
  static probe(options?: { host?: string; timeoutMs?: number }): Promise<{ protocol: number }>;

  addEventListener<K extends keyof NudgeClientEventMap>(
    type: K,
    listener: (this: NudgeClient, event: NudgeClientEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof NudgeClientEventMap>(
    type: K,
    listener: (this: NudgeClient, event: NudgeClientEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
}
