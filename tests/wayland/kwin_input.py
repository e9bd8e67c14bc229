"""The test's own hands on a headless KWin 6: nudge-kwin-input-client, which
presses keys (to answer the portal's consent dialog as a person would) and
puts the pointer at a known place, through KWin's fake input protocol.

KWin offers that protocol only to a program whose desktop file lists it
(X-KDE-Wayland-Interfaces), as a KDE program's package installs one:
trust() writes that file into the desktop's own data folder before the
compositor starts.
"""

import os
import select
import subprocess

from session import CLIENT_SECONDS

PROTOCOL = 'org_kde_kwin_fake_input'
COMMAND_SECONDS = 10  # the client's answer to one command: the compositor read it
# Keys of linux/input-event-codes.h. The portal's dialog (Plasma 6.3 and
# 6.7) has the keyboard focus once shown: Return presses its default button,
# "Share" (the choice to allow restoring later sessions is ticked already);
# Escape cancels it.
# The dialog takes keys only a moment after it is shown (a key pressed at
# once is lost), so the key is pressed again until the dialog closes.
KEY_ENTER = 28
KEY_ESC = 1
KEY_TRIES = 5
KEY_SECONDS = 2  # the dialog closed after a key


def trust(desktop, program):
    """Lets program bind KWin's fake input on the desktop, by a desktop file
    in the desktop's XDG_DATA_HOME that names the program by its path."""
    applications = os.path.join(desktop.home, '.local', 'share', 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, 'nudge-kwin-input-client.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=nudge tests\' input\nNoDisplay=true\n'
                f'Exec={os.path.realpath(program)}\nX-KDE-Wayland-Interfaces={PROTOCOL}\n')
    if desktop.account:
        for path in (os.path.join(desktop.home, '.local'), os.path.dirname(applications), applications):
            os.chown(path, desktop.account.pw_uid, desktop.account.pw_gid)


class KwinInput:
    def __init__(self, desktop, program):
        self.process = desktop.spawn([program], desktop.session_environment(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.read(CLIENT_SECONDS)
        if line != 'ready':
            raise AssertionError(f'{program}: {line or "no answer"} (is it trusted with {PROTOCOL}?)')

    def read(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        return self.process.stdout.readline().strip() if ready else None

    def command(self, text):
        self.process.stdin.write(text + '\n')
        self.process.stdin.flush()
        answer = self.read(COMMAND_SECONDS)
        if answer != 'ok':
            raise AssertionError(f'KWin input "{text}": {answer}')

    def answer(self, key, closed):
        for _ in range(KEY_TRIES):
            self.command(f'key {key}')
            if closed(KEY_SECONDS):
                return True
        return False

    def grant(self, closed):
        """Answers the consent dialog with "Share"; closed(seconds) says
        whether the dialog closed within seconds."""
        return self.answer(KEY_ENTER, closed)

    def decline(self, closed):
        return self.answer(KEY_ESC, closed)

    def wake_keyboard(self):
        """KWin's fake keyboard is on the seat from the start."""

    def place(self, x, y):
        """Puts the pointer at x, y from the top left corner of the screen."""
        self.command(f'place {x} {y}')

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(COMMAND_SECONDS)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
