#!/usr/bin/python3
"""The window as a screen reader sees it: the real program on a private
Xvfb, read and driven over AT-SPI with pyatspi (run inside
tools/a11y-run-test, which gives it a session bus and an accessibility bus
of its own). The tree's roles, names and states; the focus following keys
through the tabs and a menu; an upload chosen by actions alone, to an FTP
server of the test's own; the server dialog's fields, the password's text
never exposed; a custom uploader's questions (a labelled field, a list of
options) answered by actions.

    accessibility_test.py FERROVOX SOURCE_DIR
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi
from gi.repository import GLib

FERROVOX = sys.argv[1]
SOURCE = sys.argv[2]


def free_port(count, start=None):
    """A run of count free loopback ports (the FTP port and its passive range),
    from start on."""
    for base in range(start or 30000 + os.getpid() % 20000, 64000, count + 1):
        try:
            socks = []
            for p in range(base, base + count):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                socks.append(s)
            for s in socks:
                s.close()
            return base
        except OSError:
            for s in socks:
                s.close()
    raise RuntimeError("no free ports")


def utf16(path, text):
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def pump(seconds):
    """Lets AT-SPI's events arrive for a while."""
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def listening(port):
    """True once something accepts connections on the loopback port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_for(predicate, seconds=30.0):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = predicate()
        except Exception:  # an object that went away while we looked
            value = None
        if value:
            return value
        pump(0.05)
    return None


def states(obj):
    return {pyatspi.stateToString(s) for s in obj.getState().getStates()}


def children(obj):
    return [c for c in obj if c is not None]


def find(obj, role, name=None):
    """The first object below obj (depth first) with the role (and name)."""
    for c in children(obj):
        if c.getRoleName() == role and (name is None or c.name == name):
            return c
        hit = find(c, role, name)
        if hit is not None:
            return hit
    return None


class Accessibility(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fv-a11y-")
        self.program = self.ftpd = self.xvfb = self.log = None
        # Runs even when setUp fails half-way: no server or X server is left
        # behind holding the test's output open.
        self.addCleanup(self.stop)
        self.home = os.path.join(self.dir, "home")
        self.files = os.path.join(self.dir, "files")
        root = os.path.join(self.dir, "ftp")
        for d in (self.home, self.files, root, os.path.join(self.dir, "run")):
            os.makedirs(d)
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        with open(os.path.join(self.files, "notes.txt"), "wb") as f:
            f.write(b"accessible bytes\n" * 300)
        self.port = free_port(21)
        self.ftpd = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "tests/e2e/e2e_ftpd.py"), "--port", str(self.port), "--root",
             root, "--account", "velmorant:pw0-a11y:velmorant", "--account", "ferrovox-public:pw1-a11y:public",
             "--pasv-min", str(self.port + 1), "--pasv-max", str(self.port + 20)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.uploaded = os.path.join(root, "velmorant", "notes.txt")
        utf16(os.path.join(self.home, "config.xml"),
              '<?xml version="1.0" encoding="utf-16"?>\n<config version="1.0">\n'
              "\t<ftpHost>ftp.a11y.example</ftpHost>\n"
              f"\t<ftpPort>{self.port}</ftpPort>\n"
              "\t<default0User>velmorant</default0User>\n\t<default0Password>pw0-a11y</default0Password>\n"
              "\t<default0Web>http://links.a11y.example/v</default0Web>\n"
              "\t<default1User>ferrovox-public</default1User>\n\t<default1Password>pw1-a11y</default1Password>\n"
              "\t<default1Web>http://links.a11y.example/p</default1Web>\n"
              "\t<resolve>\n\t\t<entry>ftp.a11y.example=127.0.0.1</entry>\n\t</resolve>\n</config>\n")
        utf16(os.path.join(self.home, "folders.xml"),
              '<?xml version="1.0" encoding="utf-16"?>\n<lastfolders version="1.0">\n'
              f"\t<lastfolder>\n\t\t<name>files</name>\n\t\t<folder>{self.files}/</folder>\n\t</lastfolder>\n"
              "</lastfolders>\n")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x1024x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display, FERROVOX_HOME=self.home, FERROVOX_DPI="96",
                   FERROVOX_NO_MESSAGE_BOX="1", XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), LANG="C.UTF-8",
                   SDL_VIDEODRIVER="x11", ASAN_OPTIONS="detect_leaks=0")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("LANGUAGE", None)
        self.log = open(os.path.join(self.dir, "ferrovox.log"), "wb")
        self.program = subprocess.Popen([FERROVOX], env=env, stdout=self.log, stderr=self.log)
        self.app = wait_for(self.find_app, 60)
        self.assertIsNotNone(self.app, "Ferrovox never showed up on the accessibility bus")
        self.frame = wait_for(lambda: find(self.app, "frame", "Ferrovox"))
        self.assertIsNotNone(self.frame)

    def stop(self):
        if self.program is not None and self.program.poll() is not None:
            # The program ended by itself: what it said is the clue.
            self.log.flush()
            with open(os.path.join(self.dir, "ferrovox.log"), "rb") as f:
                sys.stderr.write(f"ferrovox ended with {self.program.returncode}:\n" +
                                 f.read().decode(errors="replace")[-6000:] + "\n")
        for p in (self.program, self.ftpd, self.xvfb):
            if p is None:
                continue
            if p.poll() is None:
                p.kill()
            p.wait()
        if self.log is not None:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in children(desktop):
            if a.name == "Ferrovox" and a.get_process_id() == self.program.pid:
                return a
        return None

    def dump(self, obj, depth=0):
        try:
            line = "  " * depth + f"{obj.getRoleName()} '{obj.name}' '{obj.description}' {sorted(states(obj) & {'focused', 'selected', 'checked'})}\n"
        except Exception:
            return ""
        return line + "".join(self.dump(c, depth + 1) for c in children(obj))

    def rows(self, below=None):
        out = []
        for c in children(below or self.frame):
            if c.getRoleName() == "list item":
                out.append(c)
            out += self.rows(c)
        return out

    def key(self, *names):
        for name in names:
            subprocess.run(["xdotool", "key", name], env=dict(os.environ, DISPLAY=self.display), check=True)
            pump(0.15)

    def act(self, obj):
        self.assertIsNotNone(obj)
        role, name = obj.getRoleName(), obj.name
        for _ in range(5):
            action = obj.queryAction()
            if action.nActions == 1 and action.doAction(0):
                return
            # The object was replaced by a newer description of the window
            # between finding it and acting on it (the program offers no
            # action on an object it no longer shows): as a screen reader
            # does, look it up again and ask once more.
            pump(0.1)
            fresh = wait_for(lambda: find(self.frame, role, name), 5)
            if fresh is not None:
                obj = fresh
        self.fail(f"{role} '{name}' has no action, or refused it")

    def item(self, role, name=None, below=None):
        return wait_for(lambda: find(below or self.frame, role, name))

    # ---- the tree ----------------------------------------------------------------

    def test_tree_has_the_roles_names_and_states_of_the_screen(self):
        self.assertEqual(self.app.getRoleName(), "application")
        tabs = find(self.frame, "page tab list")
        self.assertEqual([(t.getRoleName(), t.name) for t in children(tabs)],
                         [("page tab", "Выгрузка"), ("page tab", "Файлы")])
        self.assertIn("selected", states(children(tabs)[0]))
        self.assertNotIn("selected", states(children(tabs)[1]))
        self.assertIn("focused", states(children(tabs)[0]))
        lst = find(self.frame, "list")
        self.assertEqual([(s.getRoleName(), s.name) for s in children(lst)],
                         [("panel", "Незавершенные"), ("panel", "История")])
        buttons = [c.name for c in children(self.frame) if c.getRoleName() == "push button"]
        self.assertEqual(buttons, ["Меню", "Выход"])
        # No menu until one is opened.
        self.assertIsNone(find(self.frame, "menu"))

    # ---- the focus follows the keys ---------------------------------------------

    def test_focus_follows_keys_through_tabs_and_a_menu(self):
        focused = []

        def on_focus(event):
            if event.detail1 == 1 and event.source is not None:
                focused.append((event.source.getRoleName(), event.source.name))

        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        try:
            self.key("Right")
            self.assertTrue(wait_for(lambda: ("page tab", "Файлы") in focused), focused)
            self.assertIn("selected", states(find(self.frame, "page tab", "Файлы")))
            self.key("Left")
            self.assertTrue(wait_for(lambda: focused[-1:] == [("page tab", "Выгрузка")]), focused)
            self.key("F1")
            menu = self.item("menu")
            self.assertIsNotNone(menu, "the main menu")
            self.assertEqual([c.name for c in children(menu)], ["О программе", "Камера", "Настройки", "Выход"])
            self.key("Down", "Down")
            self.assertTrue(wait_for(lambda: focused and focused[-1][0] == "menu item"), focused)
            chosen = [c.name for c in children(menu) if "selected" in states(c)]
            self.assertEqual(focused[-1], ("menu item", chosen[0]))
            self.key("Escape")
        finally:
            pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")

    # ---- an upload by actions alone ---------------------------------------------

    def test_an_upload_chosen_through_actions_alone_finishes(self):
        files_tab = find(self.frame, "page tab", "Файлы")
        self.act(files_tab)
        self.assertTrue(wait_for(lambda: "selected" in states(find(self.frame, "page tab", "Файлы"))))
        # A second tap on the files tab: the recent folders.
        self.act(find(self.frame, "page tab", "Файлы"))
        self.act(self.item("menu item", "files"))
        row = self.item("list item", "notes.txt")
        self.assertIsNotNone(row, "the file's row:\n" + self.dump(self.frame))
        self.act(row)
        self.assertTrue(wait_for(lambda: "selected" in states(find(self.frame, "list item", "notes.txt"))),
                        "the row selected:\n" + self.dump(self.frame))
        self.act(find(self.frame, "list item", "notes.txt"))  # the selected row: its menu
        self.act(self.item("menu item", "Выгрузить"))
        self.act(self.item("menu item", "Velmorant сервер"))
        self.act(self.item("page tab", "Выгрузка"))
        link = "http://links.a11y.example/v/notes.txt"
        # The history row: the file's name and size, its link as the second line.
        done = wait_for(lambda: [r for r in self.rows() if r.name.startswith("notes.txt") and r.description == link],
                        60)
        self.assertTrue(done, "the history row with its link:\n" + self.dump(self.frame))
        with open(self.uploaded, "rb") as f:
            self.assertEqual(f.read(), b"accessible bytes\n" * 300)

    # ---- the server dialog ------------------------------------------------------

    def test_dialog_fields_are_labelled_and_the_password_stays_unseen(self):
        self.act(find(self.frame, "push button", "Меню"))
        self.act(self.item("menu item", "Настройки"))
        self.act(self.item("menu item", "Добавить сервер"))
        dialog = self.item("dialog")
        self.assertIsNotNone(dialog, "the server dialog")
        entries = [(c.getRoleName(), c.name) for c in children(dialog) if c.getRoleName() in ("entry", "password text")]
        self.assertEqual(entries, [("entry", "Имя"), ("entry", "Ftp"), ("entry", "Порт"), ("entry", "Логин"),
                                   ("password text", "Пароль"), ("entry", "Web*"), ("entry", "Папка")])
        port = find(dialog, "entry", "Порт")
        self.assertEqual(port.queryText().getText(0, -1), "21")
        self.assertIn("focused", states(find(dialog, "entry", "Имя")))
        radios = [(c.name, "checked" in states(c)) for c in children(dialog) if c.getRoleName() == "radio button"]
        self.assertEqual(radios, [("FTP", True), ("FTPS", False), ("SFTP", False), ("WebDAV", False),
                                  ("WebDAV (TLS)", False)])

        self.act(find(dialog, "password text", "Пароль"))
        self.assertTrue(wait_for(lambda: "focused" in states(find(self.item("dialog"), "password text"))))
        subprocess.run(["xdotool", "type", "secret-word"], env=dict(os.environ, DISPLAY=self.display), check=True)
        self.act(find(self.item("dialog"), "entry", "Логин"))
        subprocess.run(["xdotool", "type", "alice"], env=dict(os.environ, DISPLAY=self.display), check=True)
        self.assertTrue(wait_for(lambda: find(self.item("dialog"), "entry", "Логин").queryText().getText(0, -1) ==
                                 "alice"))
        password = find(self.item("dialog"), "password text", "Пароль")
        text = password.queryText()
        self.assertEqual(text.getText(0, -1), "")
        self.assertEqual(text.characterCount, 0)
        self.assertNotIn("secret", password.name + password.description)
        # "Отмена", the right soft key, closes it.
        self.act(find(self.frame, "push button", "Отмена"))
        self.assertTrue(wait_for(lambda: find(self.frame, "dialog") is None))


    # ---- a custom uploader's questions --------------------------------------------

    def test_an_uploaders_questions_are_a_labelled_field_and_a_list_of_options(self):
        # Past the FTP server's passive ports, which are free until used.
        port = free_port(1, self.port + 21)
        host_dir = os.path.join(self.dir, "host")
        os.makedirs(os.path.join(host_dir, "store"))
        host = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests/upload/sxcu_host.py"), "--port",
                                 str(port), "--log", os.path.join(host_dir, "log.jsonl"), "--store",
                                 os.path.join(host_dir, "store")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: listening(port)), "the test host does not listen")
            env = dict(os.environ, DISPLAY=self.display, FERROVOX_HOME=self.home,
                       XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), LANG="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
            sxcu = os.path.join(self.files, "ask.sxcu")
            with open(sxcu, "w") as f:
                f.write('{"Version":"15.0.0","Name":"Ask Host","RequestURL":"http://127.0.0.1:%d/multipart",'
                        '"Body":"MultipartFormData","FileFormName":"file","Arguments":{"album":'
                        '"{prompt:Альбом|holiday}","type":"{select:photo|video|audio}"},'
                        '"URL":"{json:files[0].url}"}' % port)
            subprocess.run([FERROVOX, "import", sxcu], env=env, check=True, stdout=subprocess.DEVNULL)
            command = subprocess.Popen([FERROVOX, "upload", "--to", "Ask Host", "--quiet",
                                        os.path.join(self.files, "notes.txt")], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            # The text question: its title labels the field, which holds the
            # default and has the focus.
            dialog = self.item("dialog", "Ask Host")
            self.assertIsNotNone(dialog, "the question box:\n" + self.dump(self.frame))
            self.assertIsNotNone(find(dialog, "label", "Альбом"))
            field = find(dialog, "entry", "Альбом")
            self.assertIsNotNone(field, self.dump(dialog))
            self.assertEqual(field.queryText().getText(0, -1), "holiday")
            self.assertIn("focused", states(field))
            self.assertIsNotNone(find(self.frame, "push button", "Отмена"), "the soft keys read OK / Отмена")
            self.act(find(dialog, "push button", "OK"))
            # The pick: its options as a list, the first selected; the action
            # on the second takes it.
            options = wait_for(lambda: [c for c in self.rows(find(self.frame, "dialog", "Ask Host") or self.frame)
                                        if c.name in ("photo", "video", "audio")] or None)
            self.assertIsNotNone(options, "the options:\n" + self.dump(self.frame))
            self.assertEqual([c.name for c in options], ["photo", "video", "audio"])
            self.assertIn("selected", states(options[0]))
            self.act(options[1])
            out, err = command.communicate(timeout=60)
            self.assertEqual(command.returncode, 0, err.decode(errors="replace"))
            self.assertEqual(out.decode(), "https://files.test/f/notes.txt\n")
            with open(os.path.join(host_dir, "log.jsonl")) as f:
                last = json.loads(f.read().splitlines()[-1])
            self.assertEqual(last["fields"], {"album": "holiday", "type": "video"})
            self.assertTrue(wait_for(lambda: find(self.frame, "dialog") is None))
        finally:
            host.kill()
            host.wait()

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
