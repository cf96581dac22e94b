#!/usr/bin/python3
"""The window as a screen reader meets it: the at-spi event stream of a Tab round and of a job.

Runs on a display with a window manager and an accessibility bus (with_accessibility_bus.sh).
Usage: atspi_event_stream.py PROGRAM JOB_HELPER

- Tab round: every stop is announced with its name and role, in the template's order; a text
  field's focus comes before its caret; a radio button is labelled by its group.
- Job: the progress bar "进度" reports rising values up to 100, about four a second at most;
  each status is announced once, by a notification that shows with its text.
Keys are typed with xdotool.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 30.0

# (name, role) of each Tab stop from "添加" round to "添加" again.
TAB_STOPS = [
    ("合并输出（只把多个文件合并成一个文件输出）", pyatspi.ROLE_RADIO_BUTTON),
    ("删除重复", pyatspi.ROLE_CHECK_BOX),
    ("排序方式", pyatspi.ROLE_CHECK_BOX),
    ("增加测试邮址 间隔", pyatspi.ROLE_CHECK_BOX),
    ("排除输出  排除文件 ", pyatspi.ROLE_CHECK_BOX),
    ("删除相关后缀邮址", pyatspi.ROLE_CHECK_BOX),
    ("分割输出 一个文件最多", pyatspi.ROLE_TEXT),
    ("随机", pyatspi.ROLE_COMBO_BOX),
    ("增加测试邮址 间隔", pyatspi.ROLE_TEXT),
    ("行,邮址", pyatspi.ROLE_TEXT),
    ("排除输出 排除文件", pyatspi.ROLE_TEXT),
    ("删除相关后缀邮址", pyatspi.ROLE_TEXT),
    ("导入邮件列表文件(.txt格式)", pyatspi.ROLE_LIST),
    ("邮件地址", pyatspi.ROLE_RADIO_BUTTON),
    ("执行输出", pyatspi.ROLE_PUSH_BUTTON),
    ("选择排除文件", pyatspi.ROLE_PUSH_BUTTON),
    ("申请邮件营销服务", pyatspi.ROLE_LINK),
    ("在线帮助", pyatspi.ROLE_LINK),
    ("问题反馈", pyatspi.ROLE_LINK),
    ("关于", pyatspi.ROLE_LINK),
    ("删除", pyatspi.ROLE_PUSH_BUTTON),
    ("添加", pyatspi.ROLE_PUSH_BUTTON),
]
RADIO_GROUPS = {
    "合并输出（只把多个文件合并成一个文件输出）": "整理规则(可多选后输出)",
    "邮件地址": "输出格式",
}

failures = []
events = []  # (type, source name, source role, detail1, value or None)


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def describe(source):
    try:
        return source.name, source.getRole()
    except Exception:  # the object may be gone already
        return None, None


def on_event(event):
    name, role = describe(event.source)
    value = None
    if event.type.startswith("object:property-change:accessible-value") or \
            event.type.startswith("object:value-changed"):
        try:
            value = event.source.queryValue().currentValue
        except Exception:
            value = None
    events.append((event.type, name, role, event.detail1, value))


def pump_quietly(condition):
    """Lets the events come in until `condition()` holds; False after TIMEOUT."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            return False
        context.iteration(False) or time.sleep(0.01)
    return True


def pump_until(condition, what):
    """As pump_quietly, and a failure when `condition()` never holds."""
    if pump_quietly(condition):
        return True
    fail("timed out waiting for " + what)
    return False


# A program started while the accessibility bus is still coming up may never join it: it is
# started again, a few times, before that counts as a failure.
STARTS = 3


def start_joined(command, env, joined, what):
    """Starts `command` until `joined(pid)` holds; the process, or None after STARTS tries."""
    for _ in range(STARTS):
        del events[:]  # only this start's events count
        process = subprocess.Popen(command, env=env)
        if pump_quietly(lambda: joined(process.pid)):
            return process
        process.terminate()
        process.wait(TIMEOUT)
    fail("timed out waiting for %s (%d starts)" % (what, STARTS))
    return None


def find_app_window(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app[0]
        except Exception:
            continue
    return None


def is_focus(event):
    return event[0].startswith("object:state-changed:focused") and event[3] == 1


def press_tab():
    # As from the keyboard: through the X server to the focused window.
    subprocess.run(["xdotool", "key", "Tab"], check=True)


def relation_targets(accessible, relation_type):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == relation_type:
            names.extend(relation.getTarget(i).name for i in range(relation.getNTargets()))
    return names


def find_descendant(root, name, role):
    return pyatspi.findDescendant(root, lambda a: a.name == name and a.getRole() == role)


def tab_round(program, env):
    window = None

    def window_shown(pid):
        nonlocal window
        window = find_app_window(pid)
        return window is not None

    app = start_joined([program], env, window_shown, "the window")
    if app is None:
        return
    try:
        add = None

        def add_focused():
            nonlocal add
            add = find_descendant(window, "添加", pyatspi.ROLE_PUSH_BUTTON)
            return add is not None and add.getState().contains(pyatspi.STATE_FOCUSED)

        if not pump_until(add_focused, "the focus on 添加"):
            return
        for name, group in RADIO_GROUPS.items():
            radio = find_descendant(window, name, pyatspi.ROLE_RADIO_BUTTON)
            labels = relation_targets(radio, pyatspi.RELATION_LABELLED_BY) if radio else []
            if labels != [group]:
                fail("radio button %s labelled by %s, wanted %s" % (name, labels, group))
        # The order combo box is named by its entry, as combo boxes are here, and labelled.
        combo = find_descendant(window, "随机", pyatspi.ROLE_COMBO_BOX)
        labels = relation_targets(combo, pyatspi.RELATION_LABELLED_BY) if combo else []
        if labels != ["排序方式"]:
            fail("combo box labelled by %s, wanted 排序方式" % labels)

        del events[:]
        reached = []
        for name, role in TAB_STOPS:
            before = len(events)
            press_tab()
            if not pump_until(lambda: any(is_focus(e) for e in events[before:]), "focus " + name):
                return
            focus = next(e for e in events[before:] if is_focus(e))
            reached.append((focus[1], focus[2]))
            if role == pyatspi.ROLE_TEXT:
                # The field's caret and selection follow its focus.
                def caret_after_focus():
                    mine = [e for e in events[before:] if e[1] == name and e[2] == role]
                    return any(e[0].startswith("object:text-") for e in mine)
                pump_until(caret_after_focus, "the caret of " + name)
                mine = [e for e in events[before:] if e[1] == name and e[2] == role]
                if not mine or not is_focus(mine[0]):
                    fail("field %s: events %s, the focus not first" % (name, [e[0] for e in mine]))
        if reached != TAB_STOPS:
            for index, (got, wanted) in enumerate(zip(reached, TAB_STOPS)):
                if got != wanted:
                    fail("Tab stop %d: %s, wanted %s" % (index + 1, got, wanted))
    finally:
        app.terminate()
        app.wait(TIMEOUT)


def whole_job(helper, work, env):
    big = os.path.join(work, "big.txt")
    with open(big, "w", newline="") as out:
        for i in range(1000000):
            out.write("user%d@example.com\r\n" % i)
    def notifications():
        return [e[1] for e in events if e[0].startswith("object:state-changed:showing")
                and e[3] == 1 and e[2] == pyatspi.ROLE_NOTIFICATION]

    def ended():
        return "状态：完成!" in notifications()

    # The job starts once the window has joined the bus (the helper waits for the start file),
    # so that every status of the job reaches the listener.
    start_file = os.path.join(work, "start")
    job = start_joined([helper, big, os.path.join(work, "out.txt"), start_file], env,
                       lambda pid: find_app_window(pid) is not None, "the job's window")
    if job is None:
        return
    try:
        open(start_file, "w").close()
        started = time.monotonic()
        if not pump_until(ended, "the job's end"):
            return
        seconds = time.monotonic() - started
        announced = notifications()
        repeated = [a for a, b in zip(announced, announced[1:]) if a == b]
        if "状态：正在输出..." not in announced or announced[-1] != "状态：完成!" or repeated:
            fail("statuses announced: %s" % announced)
        values = [e[4] for e in events if e[1] == "进度" and e[2] == pyatspi.ROLE_PROGRESS_BAR
                  and e[4] is not None]
        if not values or values[-1] != 100 or values != sorted(values):
            fail("progress values: %s" % values)
        # Paced for the screen reader: about four values a second, and the end.
        if len(values) > 4 * seconds + 2:
            fail("%d progress values in %.1f s: %s" % (len(values), seconds, values))
    finally:
        job.terminate()
        job.wait(TIMEOUT)


def main():
    program, helper = sys.argv[1:3]
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", SORTWELL_WEB_HOST="",
               SORTWELL_BROWSER_MODULE="/nonexistent")
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:focused", "object:text-caret-moved",
        "object:text-selection-changed", "object:property-change:accessible-value",
        "object:value-changed", "object:state-changed:showing")
    tab_round(program, env)
    with tempfile.TemporaryDirectory() as work:
        whole_job(helper, work, env)
    if not failures:
        print("at-spi event stream: all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
