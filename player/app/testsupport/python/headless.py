"""Headless Chromium driven over its DevTools protocol, for the tests that look
at the program's console page: one page, scripts run in it, waits on its
state, and the browser ended with the test.

    async with HeadlessPage('1100,800') as page:
        await page.call('Page.navigate', url=address)
        await page.wait("document.title !== ''")
"""
import asyncio
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import websockets


class HeadlessPage:
    # The browser binds its single-instance socket at
    # TMPDIR/.org.chromium.Chromium.XXXXXX/SingletonSocket, and a socket's
    # path holds at most 107 bytes: a browser whose TMPDIR is longer than this
    # ends at its start, before it has written its DevTools port.
    SOCKET_FOLDER_MOST = 107 - len('/.org.chromium.Chromium.XXXXXX/SingletonSocket')

    def __init__(self, window_size='1100,800'):
        # The browser's own temporary folders go inside the profile, so that
        # they go with it; under a caller's TMPDIR too long for the socket,
        # the profile is made in /tmp (private, as mkdtemp makes it).
        folder = tempfile.gettempdir()
        if len(os.path.join(folder, 'lumivex-chromium-XXXXXXXX', 'tmp')) > self.SOCKET_FOLDER_MOST:
            folder = '/tmp'
        self.profile = tempfile.mkdtemp(prefix='lumivex-chromium-', dir=folder)
        scratch = os.path.join(self.profile, 'tmp')
        os.mkdir(scratch)
        # Without the background-networking flags the browser keeps calling
        # out of a machine that has no network.
        self.browser = subprocess.Popen(
            ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--no-first-run', '--remote-debugging-port=0',
             '--user-data-dir=' + self.profile, '--window-size=' + window_size, 'about:blank'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            env=dict(os.environ, TMPDIR=scratch))
        self.cdp = None
        self.ids = iter(range(1, 1000000))

    def _devtools_port(self):
        path = os.path.join(self.profile, 'DevToolsActivePort')
        end = time.time() + 60
        while time.time() < end:
            if os.path.exists(path):
                lines = open(path).read().split('\n')
                if len(lines) > 1 and lines[0]:
                    return lines[0]
            time.sleep(0.1)
        raise RuntimeError('no DevTools port')

    async def __aenter__(self):
        try:
            port = self._devtools_port()
            targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{port}/json/list'))
            page = next(t for t in targets if t['type'] == 'page')
            self.cdp = await websockets.connect(page['webSocketDebuggerUrl'], max_size=None, ping_interval=None)
        except BaseException:
            self._end()
            raise
        return self

    async def __aexit__(self, *exception):
        try:
            await self.cdp.close()
        finally:
            self._end()

    def _end(self):
        # The browser's helper processes (network, renderers) write into the
        # profile too: the whole group ends before the profile goes, so that
        # nothing of it stays behind.
        try:
            os.killpg(self.browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.browser.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    # One protocol call: its result.
    async def call(self, method, **params):
        i = next(self.ids)
        await self.cdp.send(json.dumps({'id': i, 'method': method, 'params': params}))
        while True:
            m = json.loads(await self.cdp.recv())
            if m.get('id') == i:
                return m.get('result', {})

    # The value of an expression in the page.
    async def js(self, expression):
        r = await self.call('Runtime.evaluate', expression=expression, returnByValue=True)
        return r.get('result', {}).get('value')

    # Until the expression holds in the page.
    async def wait(self, expression, limit=30):
        end = time.time() + limit
        while time.time() < end:
            if await self.js(expression):
                return True
            await asyncio.sleep(0.1)
        raise RuntimeError('timed out: ' + expression)
