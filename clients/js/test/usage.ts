// Compiled with tsc --noEmit --strict only: the declarations as an
// extension's TypeScript uses them. The @ts-expect-error lines must fail.
import { NudgeClient, NudgeError, type NudgeErrorCode, type NudgeState } from '../nudge-client.js';

async function use(): Promise<string> {
  const nudge = new NudgeClient({ host: 'nudge.host', timeoutMs: 5000 });
  const { protocol }: { protocol: number } = await nudge.ping();
  const moved: { sent: number; dx: number; dy: number } = await nudge.move(-3, -2);
  const answer = await nudge.request({ type: 'ping', note: '…' });
  const ok: boolean = answer.ok;
  const probed: number = (await NudgeClient.probe({ host: 'nudge.host' })).protocol;
  nudge.addEventListener('statechange', (event) => {
    const state: NudgeState = event.detail.state;
    const why: string = event.detail.error?.code ?? state;
    void why;
  });
  const state: NudgeState = nudge.state;
  nudge.close();
  try {
    await new NudgeClient().move(1, 1);
  } catch (error) {
    if (error instanceof NudgeError) {
      const code: NudgeErrorCode = error.code;
      const text: string = error.detail;
      const refusal: string | undefined = error.answer?.error;
      return `${code} ${text} ${refusal ?? ''}`;
    }
  }
  // @ts-expect-error offsets are numbers
  await nudge.move('1', 0);
  // @ts-expect-error a request is an object
  await nudge.request('ping');
  // @ts-expect-error no such code
  const wrong: NudgeErrorCode = 'gone';
  // @ts-expect-error state is read-only
  nudge.state = 'idle';
  return `${protocol} ${moved.sent} ${ok} ${probed} ${state} ${wrong}`;
}

void use;
