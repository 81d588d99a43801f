"""Starts a file anywhere, in any mode, and looks at it, through QEMU's gdb stub.

    from gdb_driver import Stop, run_under_gdb
    from qemu_boot import BOARDS, Load
    run = run_under_gdb(BOARDS["virt"], loads=[Load("test_kernel.bin", 0x40208000)],
                        registers={"cpsr": 0x1d3, "r0": 0, "r1": 0x1234, "r2": 0, "pc": 0x40208000},
                        stops=[Stop(0x40208078, words=[("state", "$r0", 11)])])
    run.stops[0].words["state"]          # eleven words from the address in r0
    run.qemu.report()                    # the guest ran on to its end

QEMU starts halted (-S) with its gdb stub on a free port; gdb-multiarch runs
in batch mode with gdb_plan_runner.py, which sets the registers (cpsr first,
so the others land in the new mode's bank), puts a breakpoint at every stop,
continues, and at each stop reads registers, words and NUL-terminated texts
(for example the message argument of a halt routine: strings=[("message",
"$r0")]). After the last stop the guest runs on to its end (finish=
"continue") or is killed (finish="kill", for a guest that never ends).
"""
from __future__ import annotations

import json
import os
import subprocess
import tempfile
from dataclasses import dataclass, field

from qemu_boot import BootResult, QemuRun, free_tcp_port

GDB = "gdb-multiarch"
PLAN_RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_plan_runner.py")


@dataclass(frozen=True)
class Stop:
    """A breakpoint and what to read when it is first hit. Addresses of
    words and strings are gdb expressions ("$r0", "$sp + 8", "0x40000000")."""
    address: int
    registers: tuple = ("r0", "r1", "r2", "r3", "sp", "lr", "pc", "cpsr")
    words: tuple = ()    # (label, address expression, count of 32-bit words)
    strings: tuple = ()  # (label, address expression)
    # A Python file whose read(read_bytes, value_of) runs at the stop and
    # returns what it found (JSON data): for reads whose addresses come from
    # memory read at the same stop.
    reader: str | None = None


@dataclass
class StopRecord:
    address: int
    registers: dict
    words: dict
    strings: dict
    reader: object = None


@dataclass
class GdbRun:
    qemu: BootResult
    stops: list = field(default_factory=list)
    finished: bool = False     # the plan ran to its end
    error: str | None = None   # what gdb refused, if anything
    gdb_output: str = ""
    gdb_timed_out: bool = False

    def stop_at(self, address):
        for stop in self.stops:
            if stop.address == address:
                return stop
        raise AssertionError(f"the guest never reached {address:#x}\n{self.describe()}")

    def describe(self):
        state = "gdb timed out" if self.gdb_timed_out else f"plan finished: {self.finished}, error: {self.error}"
        return f"{state}; stops reached: {[hex(s.address) for s in self.stops]}\n" \
               f"--- gdb:\n{self.gdb_output[-4000:]}\n{self.qemu.describe()}"


def run_under_gdb(board, loads=(), registers=None, stops=(), finish="continue", kernel=None, extra_args=(),
                  timeout=60):
    """Runs `board` under gdb; see the module text. `timeout` bounds the whole run."""
    if finish not in ("continue", "kill"):
        raise ValueError(f"finish must be 'continue' or 'kill', not {finish!r}")
    registers = dict(registers or {})
    ordered = ([("cpsr", registers.pop("cpsr"))] if "cpsr" in registers else []) + list(registers.items())
    port = free_tcp_port()
    with tempfile.TemporaryDirectory(prefix="quarn-gdb-") as folder:
        plan_path = os.path.join(folder, "plan.json")
        results_path = os.path.join(folder, "results.json")
        plan = {
            "port": port,
            "registers": ordered,
            "stops": [{"address": s.address, "registers": list(s.registers),
                       "words": [list(w) for w in s.words], "strings": [list(t) for t in s.strings],
                       "reader": s.reader}
                      for s in stops],
            "finish": finish,
            "results": results_path,
        }
        with open(plan_path, "w") as f:
            json.dump(plan, f)
        qemu = QemuRun(board, kernel, loads, extra_args, timeout, gdb_port=port)
        gdb_timed_out = False
        try:
            gdb = subprocess.run([GDB, "-nx", "-batch", "-x", PLAN_RUNNER], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=timeout, env=dict(os.environ, QUARN_GDB_PLAN=plan_path))
            gdb_output = gdb.stdout.decode(errors="replace") + gdb.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired as expired:
            gdb_timed_out = True
            gdb_output = (expired.stdout or b"").decode(errors="replace") + (expired.stderr or b"").decode(errors="replace")
        # Once gdb is done, QEMU has exited or is about to; a hung guest is killed.
        result = qemu.finish(timeout=0.1 if gdb_timed_out else 10)
        results = {}
        if os.path.exists(results_path):
            with open(results_path) as f:
                results = json.load(f)
    records = [StopRecord(s["address"], s["registers"], s["words"], s["strings"], s.get("reader"))
               for s in results.get("stops", [])]
    return GdbRun(result, records, results.get("finished", False), results.get("error"), gdb_output, gdb_timed_out)
