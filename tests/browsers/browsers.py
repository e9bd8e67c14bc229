#!/usr/bin/env python3
"""The host under a real browser: Chromium or Firefox ESR, headless.

The test registers the host with nudge-register (and runs its check),
loads a test extension into a fresh profile, and the extension plays a
table of requests through connectNative and sendNativeMessage and reports
every answer to a listener of this test on 127.0.0.1, then runs the
JavaScript client of clients/js through the same host (the test stops and
kills the host when the extension asks it to). Answers are compared
byte for byte with what the browser hands the extension, re-serialised by
JSON.stringify: the browser parses the host's JSON, so the host's escapes
(\\u003c for '<', \\u2028) do not reach the extension, while the order of
the keys does.

usage: browsers.py chromium|firefox --host PATH --register PATH [--pointer] [--rounds N]
"""

import argparse
import http.server
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
HOST_NAME = 'nudge.host'
# Registered for another extension than the test's, and never registered.
FORBIDDEN_HOST_NAME = 'nudge.forbidden'
MISSING_HOST_NAME = 'nudge.missing'
# Registered for the test extension, naming a file that is not a program.
BROKEN_HOST_NAME = 'nudge.broken'
OTHER_CHROME_ID = 'a' * 32
OTHER_FIREFOX_ID = 'other@nudge.example'
# A second extension that shares the test extension's host name in Firefox.
SECOND_FIREFOX_ID = 'nudge-second@nudge.example'
SECOND_SCRIPT = """
const { port, host } = %s;
const report = (body) => fetch(`http://127.0.0.1:${port}/second`, { method: 'POST', body: JSON.stringify(body) });
browser.runtime.sendNativeMessage(host, { id: 'second', type: 'ping' })
  .then((answer) => report({ answer }), (error) => report({ error: String(error && error.message) }));
"""
CLIENT = os.path.join(HERE, '..', '..', 'clients', 'js', 'nudge-client.js')
BURST_MOVES = 1000
MAXIMUM_BODY_BYTES = 65536
BROWSER_SECONDS = 90  # a whole browser run, start to last report
CLIENT_SECONDS = 60  # of which the client's checks, on top
REGISTER_SECONDS = 20

# The test extension's development key: its Chromium id follows from it.
CHROME_KEY = ('MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAwioW2fRoSxdv4wOrjd2NHgN2aPUKmOJWRdQX/lrT2qn1rj044pKX6Mb8'
              'Wnq2/XtaklnO5EQFZ8H/tzBZ6z5BTfN5+3yvvghEyLCBd0HmixND1vKwAODUBHIOa9B6QBvESvU28TkB1mtnOu4YaPqFPsUX3Iqz'
              'SMWzjDsEkIau/tvRAovZONq8Xqjz729D28XtYnJKNbdkwxOCzZhygDO4kLY6GzGQtRIaIewwPX582jI8Gs5wNR/Jagbd1XH6wWWB'
              'D1PEo8ohQyDPSPss3lbo03K2jJnRMA/SShmd9kuVF0+zWgXzcvzK+CVh2WewqG3cVDSamb0/CtfOcghriNXrZwIDAQAB')
FIREFOX_ID = 'nudge-test@nudge.example'

# The sample extension of examples/ is loaded beside the test extension:
# it must load in both browsers under the ids its README gives.
SAMPLE = os.path.join(HERE, '..', '..', 'examples', 'nudge-sample')


def sample_ids():
    """The sample's Chromium id (from its key) and Firefox id."""
    with open(os.path.join(SAMPLE, 'manifest.json')) as f:
        manifest = json.load(f)
    return chrome_id(manifest['key']), manifest['browser_specific_settings']['gecko']['id']


def loaded_extensions(browser, profile):
    """The ids of the extensions the browser installed in the profile."""
    ids = set()
    if browser == 'chromium':
        for name in ('Preferences', 'Secure Preferences'):
            path = os.path.join(profile, 'Default', name)
            if os.path.exists(path):
                with open(path) as f:
                    ids |= set(json.load(f).get('extensions', {}).get('settings', {}))
    else:
        path = os.path.join(profile, 'extensions.json')
        if os.path.exists(path):
            with open(path) as f:
                ids |= {addon['id'] for addon in json.load(f)['addons'] if addon.get('active')}
    return ids


UNSUPPORTED = 'pointer injection is not supported on this system'


def chrome_id(key):
    """The id Chromium gives an extension with this public key."""
    import base64
    import hashlib
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return ''.join(chr(ord('a') + int(c, 16)) for c in digest)


def accepted_move(request_id, dx, dy, pointer):
    """The answer to a non-zero move inside the envelope, as the extension sees it."""
    offsets = ''.join(',"%s":%d' % (key, value) for key, value in (('dx', dx), ('dy', dy)) if value)
    if pointer:
        return '{"id":"%s","ok":true,"sent":1%s}' % (request_id, offsets)
    return '{"id":"%s","ok":false,"error":"%s"%s}' % (request_id, UNSUPPORTED, offsets)


def request_table(pointer):
    """(request as the extension posts it, answer as JSON.stringify shows it)."""
    return [
        ({'id': '1', 'type': 'ping'}, '{"id":"1","ok":true,"protocol":2}'),
        ({'type': 'ping'}, '{"ok":true,"protocol":2}'),
        # The host escapes these; the browser's parser undoes it.
        ({'id': '<&>\u2028é😀', 'type': 'ping'}, '{"id":"<&>\u2028é😀","ok":true,"protocol":2}'),
        ({'id': 'm1', 'type': 'move', 'dx': -3, 'dy': -2}, accepted_move('m1', -3, -2, pointer)),
        ({'id': 'm2', 'type': 'move', 'dx': 24, 'dy': -6}, accepted_move('m2', 24, -6, pointer)),
        ({'id': 'z', 'type': 'move', 'dx': 0, 'dy': 0}, '{"id":"z","ok":true}'),
        ({'id': 'd', 'type': 'move', 'dx': 1, 'dy': 1},
         '{"id":"d","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1}'),
        ({'id': 'u', 'type': 'move', 'dx': 0, 'dy': -7},
         '{"id":"u","ok":false,"error":"upward vertical movement exceeds 6 counts","dy":-7}'),
        ({'id': 'h', 'type': 'move', 'dx': -25, 'dy': 0},
         '{"id":"h","ok":false,"error":"horizontal movement exceeds 24 counts","dx":-25}'),
        ({'id': 'n', 'type': 'move', 'dx': 3}, '{"id":"n","ok":false,"error":"move requires integer dx and dy"}'),
        ({'id': 'P', 'type': 'PING'}, '{"id":"P","ok":false,"error":"unsupported message type"}'),
        # A body the request record cannot hold is answered without its id:
        # answers on a port are matched by order.
        ({'id': 'f', 'type': 'move', 'dx': 2.5, 'dy': 0}, None),
        ({'id': 'm3', 'type': 'move', 'dx': -7, 'dy': 0}, accepted_move('m3', -7, 0, pointer)),
    ]


class Listener:
    """Collects the extension's reports: POST /kind with a JSON body."""

    def __init__(self):
        self.reports = queue.Queue()
        # POST /name runs actions[name]() first and answers {"count": what it returned}.
        self.actions = {}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get('Content-Length', '0'))
                body = self.rfile.read(length)
                action = outer.actions.get(self.path.lstrip('/'))
                if action:
                    answer = json.dumps({'count': action()}).encode()
                    self.send_response(200)
                    self.send_header('Access-Control-Allow-Origin', '*')
                    self.send_header('Content-Length', str(len(answer)))
                    self.end_headers()
                    self.wfile.write(answer)
                    return
                self.send_response(204)
                self.send_header('Access-Control-Allow-Origin', '*')
                self.end_headers()
                outer.reports.put((self.path.lstrip('/'), json.loads(body)))

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """One browser process group, its log in a file, bounded in time."""

    def __init__(self, command, env, log_path):
        self.log_path = log_path
        self.log = open(log_path, 'wb')
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        else:
            # The browser is gone; its helpers and hosts may not be.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


class Xvfb:
    """An X server of this test's own on a free display number."""

    def __init__(self, root):
        self.process = None
        for number in range(90, 190):
            if os.path.exists('/tmp/.X11-unix/X%d' % number) or os.path.exists('/tmp/.X%d-lock' % number):
                continue
            self.display = ':%d' % number
            self.log = open(os.path.join(root, 'xvfb.log'), 'wb')
            self.process = subprocess.Popen(['Xvfb', self.display, '-noreset', '-nolisten', 'tcp'],
                                            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if os.path.exists('/tmp/.X11-unix/X%d' % number):
                    return
                time.sleep(0.05)
            self.stop()
        raise Failure('Xvfb did not start')

    def pointer(self):
        """Where the pointer is on the root window, read through libX11."""
        import ctypes
        x11 = ctypes.CDLL('libX11.so.6')
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        expect(display, 'cannot open display %s' % self.display)
        try:
            window = ctypes.c_ulong()
            x, y, ignored = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
            mask = ctypes.c_uint()
            x11.XQueryPointer(ctypes.c_void_p(display), ctypes.c_ulong(x11.XDefaultRootWindow(display)),
                              ctypes.byref(window), ctypes.byref(window), ctypes.byref(x), ctypes.byref(y),
                              ctypes.byref(ignored), ctypes.byref(ignored), ctypes.byref(mask))
            return x.value, y.value
        finally:
            x11.XCloseDisplay(ctypes.c_void_p(display))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def signal_hosts(host, browser, number):
    """Sends `number` to every process of `host` that `browser` started; how many there were."""
    found = 0
    for name in os.listdir('/proc'):
        try:
            if not name.isdigit() or os.readlink('/proc/%s/exe' % name) != host:
                continue
            if os.getsid(int(name)) != browser.process.pid:
                continue
            os.kill(int(name), number)
            found += 1
        except OSError:
            pass  # gone, or not ours to read
    return found


def accepted_offsets(table, reports):
    """The sum of the offsets of every move the host says it sent (the client's too)."""
    moved = reports['client']['move'].get('value', {'dx': 0, 'dy': 0})
    dx, dy = moved['dx'], moved['dy']
    answers = reports['port']['answers'] + [sent.get('answer', '') for sent in reports['send']]
    for (request, _), answer in zip(table + table, answers):
        if '"sent":1' in answer:
            dx += request['dx']
            dy += request['dy']
    return dx, dy


def run_register(register, args, env):
    result = subprocess.run([register] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=REGISTER_SECONDS)
    output = (result.stdout + result.stderr).decode('utf-8', 'replace')
    print('$ nudge-register ' + ' '.join(args) + '\n' + output, end='' if output.endswith('\n') else '\n')
    return result.returncode, output


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def extension_dir(root, browser, listener, pointer, rounds):
    """A copy of the test extension with its manifest and its table."""
    path = os.path.join(root, 'extension')
    os.makedirs(path)
    for name in ('background.js', 'client.js'):
        shutil.copy(os.path.join(HERE, 'extension', name), path)
    shutil.copy(CLIENT, path)
    manifest = {
        'manifest_version': 3,
        'name': 'nudge test',
        'version': '1.0',
        'permissions': ['nativeMessaging'],
    }
    if browser == 'chromium':
        manifest['key'] = CHROME_KEY
        manifest['background'] = {'service_worker': 'background.js', 'type': 'module'}
    else:
        manifest['browser_specific_settings'] = {'gecko': {'id': FIREFOX_ID}}
        manifest['background'] = {'scripts': ['background.js'], 'type': 'module'}
    with open(os.path.join(path, 'manifest.json'), 'w') as f:
        json.dump(manifest, f, indent=2)
    config = {
        'port': listener.port,
        'host': HOST_NAME,
        'requests': [request for request, _ in request_table(pointer)],
        'maximumBodyBytes': MAXIMUM_BODY_BYTES,
        'portRounds': rounds,
        'sendRounds': max(1, rounds // 10),
        'missingHost': MISSING_HOST_NAME,
        'forbiddenHost': FORBIDDEN_HOST_NAME,
        'brokenHost': BROKEN_HOST_NAME,
        'burstMoves': BURST_MOVES,
    }
    with open(os.path.join(path, 'config.json'), 'w') as f:
        json.dump(config, f)
    return path


def second_dir(root, listener):
    """An extension of its own that pings the host once and reports the answer."""
    path = os.path.join(root, 'second')
    os.makedirs(path)
    manifest = {
        'manifest_version': 3,
        'name': 'nudge second',
        'version': '1.0',
        'permissions': ['nativeMessaging'],
        'browser_specific_settings': {'gecko': {'id': SECOND_FIREFOX_ID}},
        'background': {'scripts': ['second.js']},
    }
    with open(os.path.join(path, 'manifest.json'), 'w') as f:
        json.dump(manifest, f, indent=2)
    with open(os.path.join(path, 'second.js'), 'w') as f:
        f.write(SECOND_SCRIPT % json.dumps({'port': listener.port, 'host': HOST_NAME}))
    return path


def second_answer(reports):
    return json.dumps(reports.get('second', {}).get('answer'), separators=(',', ':'))


def private_environment(root):
    """The environment of a browser run in root: a home of its own below it,
    and no display, so that a host that can move the pointer never moves
    the desktop's of whoever runs the suite."""
    home = os.path.join(root, 'home')
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_CACHE_HOME=os.path.join(home, '.cache'), TMPDIR=root)
    for name in ('DISPLAY', 'WAYLAND_DISPLAY', 'XDG_SESSION_TYPE'):
        env.pop(name, None)
    return env


def chromium_command(root, extension, env):
    profile = os.path.join(root, 'profile')
    command = ['chromium', '--headless=new', '--user-data-dir=' + profile,
               '--load-extension=' + extension + ',' + SAMPLE,
               '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
               '--disable-sync', '--disable-quic', '--enable-logging=stderr', '--v=0']
    if os.geteuid() == 0:
        command.append('--no-sandbox')
    return command + ['about:blank'], profile


FIREFOX_PREFS = {
    'xpinstall.signatures.required': False,
    'extensions.autoDisableScopes': 0,
    'extensions.enabledScopes': 15,
    # Quiet: no updates, reports or first-run pages, and no network of its own.
    'app.update.enabled': False,
    'extensions.update.enabled': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.enabled': False,
    'browser.shell.checkDefaultBrowser': False,
    'browser.startup.homepage_override.mstone': 'ignore',
    'network.captive-portal-service.enabled': False,
    'network.connectivity-service.enabled': False,
    'browser.safebrowsing.update.enabled': False,
}


def firefox_command(root, addons, profile_name='profile'):
    """Firefox with a new profile that holds addons: (folder, id) pairs."""
    profile = os.path.join(root, profile_name)
    os.makedirs(os.path.join(profile, 'extensions'))
    with open(os.path.join(profile, 'user.js'), 'w') as f:
        for name, value in FIREFOX_PREFS.items():
            f.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
    for folder, addon in addons:
        with zipfile.ZipFile(os.path.join(profile, 'extensions', addon + '.xpi'), 'w') as xpi:
            for name in sorted(os.listdir(folder)):
                xpi.write(os.path.join(folder, name), name)
    return ['firefox-esr', '--headless', '--no-remote', '--profile', profile, 'about:blank'], profile


def collect(listener, browser, seconds, wanted=('done',)):
    """Every report until each kind wanted has come, bounded by `seconds`."""
    reports = {}
    deadline = time.monotonic() + seconds
    while not all(kind in reports for kind in wanted):
        remaining = deadline - time.monotonic()
        if browser.process.poll() is not None:
            raise Failure('the browser exited with status %d before the extension was done; got %s'
                          % (browser.process.returncode, sorted(reports)))
        if remaining <= 0:
            raise Failure('no report from the extension within %d s; got %s' % (seconds, sorted(reports)))
        try:
            kind, data = listener.reports.get(timeout=min(remaining, 1))
        except queue.Empty:
            continue
        reports[kind] = data
    return reports


def check_answers(reports, table, log, browser_name):
    expected = [answer for _, answer in table]
    # The body with a fractional dx is answered without its id; its text
    # names the offset at which the browser's serialisation put it.
    fractional = expected.index(None)
    expect('failure' not in reports, 'the extension failed: %s' % reports.get('failure'))

    port = reports['port']
    expect(not port['closed'], 'the port closed: %s' % port)
    answers = port['answers']
    expect(len(answers) == len(expected), 'port: %d answers to %d requests' % (len(answers), len(expected)))
    fractional_answer = answers[fractional]
    expect(fractional_answer.startswith('{"ok":false,"error":"invalid JSON: \\"dx\\" must be an integer')
           and '"id"' not in fractional_answer, 'port: answer to dx 2.5: %s' % fractional_answer)
    expected[fractional] = fractional_answer
    for i, (got, want) in enumerate(zip(answers, expected)):
        expect(got == want, 'port, request %d %s:\n  got  %s\n  want %s' % (i, json.dumps(table[i][0]), got, want))

    sent = reports['send']
    for i, (got, want) in enumerate(zip(sent, expected)):
        expect(got.get('answer') == want, 'sendNativeMessage, request %d %s:\n  got  %s\n  want %s'
               % (i, json.dumps(table[i][0]), got, want))

    largest = reports['largest']
    expect(largest['answers'] == ['{"id":"big","ok":true,"protocol":2}'],
           'a body of %d bytes: %s' % (MAXIMUM_BODY_BYTES, largest))
    # One byte more ends the host, and with it the port, before any answer.
    oversized = reports['oversized']
    expect(oversized['answers'] == [] and oversized['closed'],
           'a body of %d bytes: %s' % (MAXIMUM_BODY_BYTES + 1, oversized))
    expect('error' in reports['oversized-send'],
           'sendNativeMessage of %d bytes: %s' % (MAXIMUM_BODY_BYTES + 1, reports['oversized-send']))
    # Chromium passes the host's stderr through to its own; Firefox shows it
    # in the Browser Console only, which this test cannot read.
    if browser_name == 'chromium':
        stderr_line = 'invalid message length: %d' % (MAXIMUM_BODY_BYTES + 1)
        expect(stderr_line in log, 'Chromium did not show the host\'s stderr "%s" in its own' % stderr_line)
    return fractional_answer


def check_client(reports, browser_name, pointer):
    """What nudge-client.js gave in the browser; returns the browser's texts behind each code."""
    client = reports['client']

    def expect_code(step, code):
        got = client[step]
        expect(got.get('code') == code, 'client, %s: %s, not code %s' % (step, got, code))

    def expect_value(step, value):
        expect(client[step] == {'value': value}, 'client, %s: %s, not %s' % (step, client[step], value))

    expect_value('ping', {'protocol': 2})
    if pointer:
        expect_value('move', {'sent': 1, 'dx': -3, 'dy': -2})
    else:
        expect_code('move', 'refused')
    expect_value('still', {'sent': 0, 'dx': 0, 'dy': 0})
    expect_code('refused', 'refused')
    refused = client['refused']
    expect(refused['message'] == 'downward vertical movement is blocked'
           and refused['answer'].get('error') == refused['message'] and refused['answer'].get('dy') == 1,
           'client, refused move: %s' % refused)
    expect_code('tooLarge', 'too-large')
    after = client['afterTooLarge'].get('value', {})
    expect(after.get('ok') is True and after.get('protocol') == 2, 'client, after too-large: %s' % after)
    # The too-large request left the port as it was.
    expect(client['statesBeforeKill'] == ['connecting', 'connected'], 'client, states: %s' % client['statesBeforeKill'])
    expect(client['stopped'] >= 1 and client['killed'] >= 1,
           'client: %d hosts stopped, %d killed' % (client['stopped'], client['killed']))
    for i, got in enumerate(client['pendingOnKill']):
        expect(got.get('code') == 'host-exited', 'client, request %d pending on a killed host: %s' % (i, got))
    expect_value('afterKill', {'protocol': 2})
    expect(client['states'] == ['connecting', 'connected', 'disconnected', 'connecting', 'connected'], 'client, states: %s' % client['states'])
    order = [i for i, _ in client['burst']]
    expect(order == list(range(BURST_MOVES)), 'client, %d moves at once settled out of order' % BURST_MOVES)
    outcomes = [outcome for _, outcome in client['burst']]
    expect(outcomes == ['ok', 'refused'] * (BURST_MOVES // 2), 'client, burst: %s' % sorted(set(outcomes)))
    # Firefox says the same for a host registered for another extension as
    # for none at all: the broader code.
    forbidden = 'forbidden' if browser_name == 'chromium' else 'host-not-found'
    for step, code in (('missing', 'host-not-found'), ('forbidden', forbidden), ('invalid', 'host-not-found'),
                       ('broken', 'host-exited')):
        expect_code(step, code)
        expect_code(step + 'Probe', code)
    expect_value('probe', {'protocol': 2})
    expect(client['closed'] == 'idle', 'client, state after close(): %s' % client['closed'])
    expect_value('beforeTimeout', {'protocol': 2})
    expect_code('timeout', 'timeout')
    expect_value('afterTimeout', {'protocol': 2})
    texts = [('host-not-found', 'no manifest', client['missing'], client['missingProbe']),
             ('host-not-found', 'an invalid name', client['invalid'], client['invalidProbe']),
             (forbidden, 'registered for another extension', client['forbidden'], client['forbiddenProbe']),
             ('host-exited', 'host killed', client['pendingOnKill'][0], None),
             ('host-exited', 'not a program', client['broken'], client['brokenProbe'])]
    return ['%s (%s): port "%s"%s' % (code, case, port['detail'], '' if probe is None else
                                      ', sendNativeMessage "%s"' % probe['detail'])
            for code, case, port, probe in texts]


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON messages,
    each ended by a NUL byte, written to the browser's fd 3 and read from its fd 4."""

    def __init__(self, command, env, log_path):
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()
        self.log = open(log_path, 'wb')
        # The child's fds 3 and 4 are set up before it runs the browser.
        script = 'exec 3<&%d 4>&%d; exec "$@"' % (to_browser, from_browser)
        self.process = subprocess.Popen(['sh', '-c', script, 'sh'] + command + ['--remote-debugging-pipe'], env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                        pass_fds=(to_browser, from_browser), start_new_session=True)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b''
        self.next_id = 0

    def call(self, method, params, session=None, seconds=30):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params}
        if session:
            message['sessionId'] = session
        os.write(self.commands, json.dumps(message).encode() + b'\0')
        deadline = time.monotonic() + seconds
        while True:
            while b'\0' in self.buffer:
                text, self.buffer = self.buffer.split(b'\0', 1)
                answer = json.loads(text)
                if answer.get('id') == self.next_id:
                    expect('error' not in answer, '%s: %s' % (method, answer.get('error')))
                    return answer['result']
            remaining = deadline - time.monotonic()
            expect(remaining > 0, 'no answer to %s within %d s' % (method, seconds))
            ready, _, _ = select.select([self.answers], [], [], remaining)
            if ready:
                chunk = os.read(self.answers, 65536)
                expect(chunk, 'the browser closed its DevTools pipe')
                self.buffer += chunk

    def stop(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        self.log.close()


def sample_popup(command, env, root, sample, wanted):
    """The text of the sample's popup, opened as a page in Chromium, once it
    holds `wanted` (or after BROWSER_SECONDS), and the browser's log."""
    # The sample alone: the test extension would play its table again, and
    # stop and kill hosts.
    command = [('--load-extension=' + SAMPLE) if part.startswith('--load-extension=') else part
               for part in command[:-1]]
    log_path = os.path.join(root, 'popup.log')
    devtools = DevTools(command, env, log_path)
    text = ''
    try:
        target = devtools.call('Target.createTarget', {'url': 'chrome-extension://%s/popup.html' % sample},
                               seconds=BROWSER_SECONDS)['targetId']
        session = devtools.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        deadline = time.monotonic() + BROWSER_SECONDS
        while wanted not in text and time.monotonic() < deadline:
            time.sleep(0.2)
            result = devtools.call('Runtime.evaluate', {'expression': 'document.body ? document.body.innerText : ""',
                                                        'returnByValue': True}, session)
            text = result['result'].get('value', '')
    finally:
        devtools.stop()
    with open(log_path, 'rb') as f:
        return text, f.read().decode('utf-8', 'replace')[-5000:]


def main():
    # Stopped from outside, the browser and the temporary folders still go.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit('stopped by signal %d' % number))
    parser = argparse.ArgumentParser()
    parser.add_argument('browser', choices=['chromium', 'firefox'])
    parser.add_argument('--host', required=True)
    parser.add_argument('--register', required=True)
    parser.add_argument('--pointer', action='store_true',
                        help='the host moves the X11 pointer: accepted moves answer "sent":1')
    parser.add_argument('--rounds', type=int, default=200,
                        help='round trips timed through a port; a tenth of them through sendNativeMessage')
    args = parser.parse_args()
    host = os.path.abspath(args.host)
    register = os.path.abspath(args.register)

    root = tempfile.mkdtemp(prefix='nudge-browser-')
    # Without --pointer no display is given.
    env = private_environment(root)
    listener = Listener()
    browser = None
    # The client's checks: hosts stopped (so that requests stay pending) and killed.
    listener.actions = {
        'stop-host': lambda: signal_hosts(os.path.realpath(host), browser, signal.SIGSTOP),
        'kill-host': lambda: signal_hosts(os.path.realpath(host), browser, signal.SIGKILL),
    }
    xvfb = None
    try:
        pointer = args.pointer
        if pointer:
            xvfb = Xvfb(root)
            env['DISPLAY'] = xvfb.display
            start = xvfb.pointer()
        table = request_table(pointer)
        extension = extension_dir(root, args.browser, listener, pointer, args.rounds)
        if args.browser == 'chromium':
            command, profile = chromium_command(root, extension, env)
            where = ['--browser', 'chromium', '--user-data-dir', profile]
            ids = ['--chrome-extension', chrome_id(CHROME_KEY), '--chrome-extension', sample_ids()[0]]
        else:
            second = second_dir(root, listener)
            command, profile = firefox_command(root, [(extension, FIREFOX_ID), (SAMPLE, sample_ids()[1]),
                                                      (second, SECOND_FIREFOX_ID)])
            where = ['--browser', 'firefox']
            ids = ['--firefox-extension', FIREFOX_ID, '--firefox-extension', sample_ids()[1],
                   '--firefox-extension', SECOND_FIREFOX_ID]

        # One install per extension, as two extensions' installers would run
        # it: the second adds its id to the registration of the first.
        for at in range(0, len(ids), 2):
            status, _ = run_register(register, ['install'] + ids[at:at + 2] + where + ['--host', host], env)
            expect(status == 0, 'nudge-register install %s failed' % ids[at + 1])
        status, _ = run_register(register, ['check'] + where, env)
        expect(status == 0, 'nudge-register check found a problem')
        other = ['--chrome-extension', OTHER_CHROME_ID] if args.browser == 'chromium' else [
            '--firefox-extension', OTHER_FIREFOX_ID]
        status, _ = run_register(register, ['install', '--name', FORBIDDEN_HOST_NAME] + other + where
                                 + ['--host', host], env)
        expect(status == 0, 'nudge-register install of %s failed' % FORBIDDEN_HOST_NAME)
        not_a_program = os.path.join(root, 'not-a-program')
        with open(not_a_program, 'w') as f:
            f.write('not a program\n')
        status, _ = run_register(register, ['install', '--name', BROKEN_HOST_NAME] + ids + where
                                 + ['--host', not_a_program], env)
        expect(status == 0, 'nudge-register install of %s failed' % BROKEN_HOST_NAME)

        browser = Browser(command, env, os.path.join(root, 'browser.log'))
        try:
            # Each sendNativeMessage starts a host: up to 3 s each on a busy
            # machine, a port's round trip up to 50 ms.
            reports = collect(listener, browser, BROWSER_SECONDS + CLIENT_SECONDS + args.rounds // 10 * 3 + args.rounds // 20,
                              ('done', 'second') if args.browser == 'firefox' else ('done',))
        except Failure as e:
            raise Failure('%s\n--- browser log ---\n%s' % (e, browser.log_text()[-20000:]))
        browser.stop()
        log = browser.log_text()
        browser = None
        try:
            fractional = check_answers(reports, table, log, args.browser)
            client_texts = check_client(reports, args.browser, pointer)
        except Failure as e:
            raise Failure('%s\n--- browser log ---\n%s' % (e, log[-20000:]))

        # Read now: the sample's popup below starts the browser again, and
        # with it the test extension, whose moves would count twice.
        end = xvfb.pointer() if pointer else None

        sample = sample_ids()[0 if args.browser == 'chromium' else 1]
        expect(sample in loaded_extensions(args.browser, profile),
               'the sample extension was not loaded as %s; the profile holds %s'
               % (sample, sorted(loaded_extensions(args.browser, profile))))
        # Its README names the id that its key gives.
        with open(os.path.join(SAMPLE, 'README.md')) as f:
            expect(sample in f.read(), 'examples/nudge-sample/README.md does not name the id %s' % sample)

        if args.browser == 'chromium':
            # The sample's popup, opened as a page: it connects through the
            # host registered for it and shows the protocol.
            page, log = sample_popup(command, env, root, sample, 'connected, protocol 2')
            expect('connected, protocol 2' in page, 'the sample popup did not connect:\n%s\n--- its log ---\n%s'
                   % (page, log))
            print('the sample popup says "connected, protocol 2"')

        if pointer:
            # The whole way from the extension to the cursor: it moved by
            # every offset the host says it sent, and by nothing else.
            dx, dy = accepted_offsets(table, reports)
            expect((dx, dy) != (0, 0), 'no move was accepted')
            expect(end == (start[0] + dx, start[1] + dy),
                   'the pointer went from %s to %s, not by the accepted (%d, %d)' % (start, end, dx, dy))
            print('pointer moved from %s to %s by the accepted offsets' % (start, end))

        if args.browser == 'firefox':
            # Two extensions, registered by two installs, share the host;
            # uninstalling the test extension's id leaves the other working.
            expect(second_answer(reports) == '{"id":"second","ok":true,"protocol":2}',
                   'the second extension got %s' % reports.get('second'))
            status, _ = run_register(register, ['uninstall', '--firefox-extension', FIREFOX_ID] + where, env)
            expect(status == 0, 'nudge-register uninstall --firefox-extension failed')
            alone, _ = firefox_command(root, [(second, SECOND_FIREFOX_ID)], 'profile-second')
            browser = Browser(alone, env, os.path.join(root, 'second.log'))
            try:
                again = collect(listener, browser, BROWSER_SECONDS, ('second',))
            except Failure as e:
                raise Failure('%s\n--- browser log ---\n%s' % (e, browser.log_text()[-20000:]))
            browser.stop()
            browser = None
            expect(second_answer(again) == '{"id":"second","ok":true,"protocol":2}',
                   'with the test extension\'s id uninstalled, the second extension got %s' % again.get('second'))
            print('two extensions share the host in Firefox; with one id uninstalled, the other still gets '
                  '%s' % second_answer(again))

        if args.browser == 'chromium':
            # Uninstalling the test extension's id leaves the sample's registration working.
            status, _ = run_register(register, ['uninstall', '--chrome-extension', chrome_id(CHROME_KEY)] + where, env)
            expect(status == 0, 'nudge-register uninstall --chrome-extension failed')
            page, log = sample_popup(command, env, root, sample, 'connected, protocol 2')
            expect('connected, protocol 2' in page, 'the sample popup did not connect after the other id went:'
                   '\n%s\n--- its log ---\n%s' % (page, log))
            print('with the test extension\'s id uninstalled, the sample popup still says "connected, protocol 2"')

        status, _ = run_register(register, ['uninstall'] + where, env)
        expect(status == 0, 'nudge-register uninstall failed')
        status, _ = run_register(register, ['check'] + where, env)
        expect(status == 1, 'nudge-register check after uninstall: status %d, not 1' % status)
        if args.browser == 'chromium':
            # Without the host the popup says what to do: the command that
            # registers the host for this very extension.
            advice = 'nudge-register install --chrome-extension ' + sample
            page, log = sample_popup(command, env, root, sample, advice)
            expect('not installed' in page and advice in page,
                   'the sample popup without a host does not say "%s":\n%s\n--- its log ---\n%s' % (advice, page, log))
            print('the sample popup without a host shows "%s"' % advice)

        timing = reports['timing']
        print('%s: %s' % (args.browser, reports['hello']['userAgent']))
        print('%d answers through a port and through sendNativeMessage, byte-exact as JSON.stringify shows them'
              % len(table))
        print('dx 2.5 answered without id: %s' % fractional)
        print('oversized body: port closed with "%s"; sendNativeMessage failed with "%s"'
              % (reports['oversized']['error'], reports['oversized-send']['error']))
        print('nudge-client.js: ping, moves, a refusal, too-large, a killed host, %d moves at once, probe and a '
              'timeout as expected' % BURST_MOVES)
        for line in client_texts:
            print('nudge-client.js: ' + line)
        print('round trip of a ping through a port, %d rounds: median %.3f ms, mean %.3f ms, least %.3f ms'
              % (timing['portRounds'], timing['portMedianMs'], timing['portMeanMs'], timing['portLeastMs']))
        print('round trip of a ping through sendNativeMessage, %d rounds: median %.1f ms, least %.1f ms'
              % (timing['sendRounds'], timing['sendMedianMs'], timing['sendLeastMs']))
        return 0
    except Failure as e:
        print('FAIL: %s' % e, file=sys.stderr)
        return 1
    finally:
        if browser is not None:
            browser.stop()
        listener.close()
        if xvfb is not None:
            xvfb.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
