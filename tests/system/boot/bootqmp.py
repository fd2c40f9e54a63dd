"""QMP access for the boot tests: commands, key presses and the VGA text screen."""
import json
import socket
import time


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.s = socket.socket(socket.AF_UNIX)
                self.s.connect(path)
                break
            except OSError:
                self.s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.f = self.s.makefile("rw")
        json.loads(self.f.readline())          # greeting
        self.cmd("qmp_capabilities")

    def cmd(self, name, **args):
        self.f.write(json.dumps({"execute": name, "arguments": args}) + "\n")
        self.f.flush()
        while True:
            r = json.loads(self.f.readline())
            if "event" in r:
                continue
            if "error" in r:
                raise RuntimeError("%s: %s" % (name, r["error"]))
            return r["return"]

    def keys(self, text):
        for k in text:
            self.cmd("send-key", keys=[{"type": "qcode", "data": "ret" if k == "\r" else k}])
            time.sleep(0.1)


def screen_text(qmp):
    """The 80x25 VGA text screen as lines without trailing blanks."""
    out = qmp.cmd("human-monitor-command", **{"command-line": "xp /4000bx 0xb8000"})
    data = bytes(int(x, 16) for line in out.splitlines() for x in line.split(":", 1)[1].split())
    text = data[0::2].decode("latin-1")
    return [text[i:i + 80].rstrip() for i in range(0, len(text), 80)]
