"""Runs inside gdb-multiarch (gdb -x): carries out the plan that gdb_driver.py
wrote and writes what it read back as JSON.

The plan (a JSON file named by QUARN_GDB_PLAN): the port of QEMU's gdb stub,
registers to set before the first instruction, breakpoints with what to read
at each, and whether to let the guest run on or to kill it afterwards. The
results file is rewritten after every stop, so a run that hangs later still
shows how far it came.
"""
import json
import os
import traceback

import gdb  # provided by gdb itself

STRING_LIMIT = 4096
STRING_CHUNK = 64


def value_of(expression):
    return int(gdb.parse_and_eval(str(expression))) & 0xFFFFFFFF


def read_words(address, count):
    data = bytes(gdb.selected_inferior().read_memory(address, 4 * count))
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def read_string(address):
    text = b""
    while len(text) < STRING_LIMIT:
        # Chunks end on a chunk boundary, so no read runs far past the NUL.
        size = STRING_CHUNK - (address + len(text)) % STRING_CHUNK
        chunk = bytes(gdb.selected_inferior().read_memory(address + len(text), size))
        end = chunk.find(b"\0")
        if end >= 0:
            return (text + chunk[:end]).decode(errors="replace")
        text += chunk
    return text.decode(errors="replace")


def read_bytes(address, count):
    return bytes(gdb.selected_inferior().read_memory(address, count))


def run_reader(path):
    """What the reader file's read() returns, or {"reader_error": its traceback}."""
    namespace = {"__file__": path}
    try:
        with open(path) as f:
            exec(compile(f.read(), path, "exec"), namespace)
        return namespace["read"](read_bytes, value_of)
    except Exception:  # the guest must still be let go or killed
        return {"reader_error": traceback.format_exc()}


def main():
    with open(os.environ["QUARN_GDB_PLAN"]) as f:
        plan = json.load(f)
    results = {"stops": [], "exit_code": None, "error": None, "finished": False}

    def save():
        with open(plan["results"], "w") as f:
            json.dump(results, f)

    exited = {}

    def on_exit(event):
        exited["code"] = getattr(event, "exit_code", None)

    gdb.events.exited.connect(on_exit)
    try:
        for command in ("set pagination off", "set confirm off", "set width 0",
                        "set tcp auto-retry on", "set tcp connect-timeout 30"):
            gdb.execute(command)
        gdb.execute(f"target remote 127.0.0.1:{plan['port']}")
        for name, value in plan["registers"]:
            gdb.execute(f"set ${name} = {value:#x}")
        pending = {}
        for stop in plan["stops"]:
            breakpoint = gdb.Breakpoint(f"*{stop['address']:#x}", internal=True)
            pending[stop["address"]] = (stop, breakpoint)
        save()
        while pending and "code" not in exited:
            gdb.execute("continue")
            if "code" in exited:
                break
            pc = value_of("$pc")
            if pc not in pending:
                continue
            stop, breakpoint = pending.pop(pc)
            breakpoint.delete()
            results["stops"].append({
                "address": pc,
                "registers": {name: value_of(f"${name}") for name in stop["registers"]},
                "words": {label: read_words(value_of(at), count) for label, at, count in stop["words"]},
                "strings": {label: read_string(value_of(at)) for label, at in stop["strings"]},
                "reader": run_reader(stop["reader"]) if stop.get("reader") else None,
            })
            save()
        if "code" not in exited:
            if plan["finish"] == "kill":
                gdb.execute("kill")
            else:
                gdb.execute("continue")
        results["exit_code"] = exited.get("code")
        results["finished"] = True
    except gdb.error as error:
        results["error"] = str(error)
        try:
            gdb.execute("kill")
        except gdb.error:
            pass
    save()


main()
