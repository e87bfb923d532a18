#!/usr/bin/env python3
"""Writes the simhost test traces and the outputs expected of them.

The expected outputs come from a model of the block written here in Python
(IEEE doubles, correctly rounded sqrt), independent of the C++ code, and
are formatted as std::to_chars formats a double: the fewest characters that
read back to the same double, in fixed or scientific notation (fixed on a
tie; among equally short forms, the nearest to the value). Run from this
folder; the files it writes are checked in.
"""
import math


def fmt(x):
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x == 0:
        return "-0" if math.copysign(1, x) < 0 else "0"
    sign = "-" if x < 0 else ""
    # The shortest digits: repr's, re-split into digits and a decimal exponent.
    r = repr(abs(x))
    m, _, e = r.partition("e")
    e = int(e or 0)
    if "." in m:
        ip, fp = m.split(".")
    else:
        ip, fp = m, ""
    all_digits = ip + fp
    digits = all_digits.lstrip("0")
    point = len(ip) + e - (len(all_digits) - len(digits))  # where the point goes in digits
    digits = digits.rstrip("0")
    n = len(digits)
    sci_exp = point - 1
    sci = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + ("-" if sci_exp < 0 else "+") + f"{abs(sci_exp):02d}"
    if point <= 0:
        fixed = "0." + "0" * (-point) + digits
    elif point >= n:
        # An integer: as long as its shortest digits padded with zeros, and
        # nearer (exact), so to_chars writes all of its digits.
        fixed = str(int(abs(x)))
    else:
        fixed = digits[:point] + "." + digits[point:]
    return sign + (fixed if len(fixed) <= len(sci) else sci)


class Block:
    """The cycle RMS block for one line frequency."""

    def __init__(self, hz):
        self.period = 1.0 / hz
        self.rms = self.count = self.square_sum = 0.0

    def step(self, t, h, x):
        if self.count >= 1.0 and t < (self.count - 1.0) * self.period:
            self.rms = self.count = self.square_sum = 0.0
        carried = self.square_sum
        if self.count * self.period <= t:
            self.count += 1.0
            v = self.square_sum * h / self.period
            self.rms = v if math.isnan(v) else (math.sqrt(v) if v >= 0 else math.nan)
            carried = 0.0
        self.square_sum = carried + x * x
        return self.rms


def write(name, header, rows, crlf=False, bom=False):
    end = "\r\n" if crlf else "\n"
    with open(name, "w", newline="") as f:
        f.write(("\ufeff" if bom else "") + header + end)
        for r in rows:
            f.write(",".join(r) + end)


def main():
    # trace.csv: 71 calls at 1 ms with a step column; an infinite and a NaN
    # sample spoil one window each.
    samples = []
    for k in range(71):
        v = round(325.0 * math.sin(2 * math.pi * 60 * k / 1000), 3)
        samples.append(math.inf if k == 25 else math.nan if k == 45 else v)
    times = [k / 1000 for k in range(71)]
    write("trace.csv", "time,step,va", [[fmt(t), "0.001", fmt(x)] for t, x in zip(times, samples)])
    for hz, name in ((60, "golden_60hz.csv"), (50, "golden_50hz.csv")):
        b = Block(hz)
        rows = [[fmt(t), fmt(x), fmt(b.step(t, 0.001, x))] for t, x in zip(times, samples)]
        write(name, "time,va,out0", rows)
        if hz == 60:
            write("golden_repeat_60hz.csv", "run,time,va,out0", [[str(r)] + row for r in (1, 2) for row in rows])

    # steps.csv: no step column (each call's step is the time since the
    # previous row, the first row's that of the second); CRLF line ends, a
    # byte order mark, blanks around fields and a blank line.
    t = [0.0005 * k + (0.0002 if k % 3 == 1 else 0.0) for k in range(60)]
    x = [1.0 + (k % 5) * 0.5 for k in range(60)]
    with open("steps.csv", "w", newline="") as f:
        f.write("\ufeffTime , v\r\n")
        for k in range(60):
            f.write(f" {fmt(t[k])} ,\t{fmt(x[k])}\r\n" + ("\r\n" if k == 30 else ""))
    b = Block(60)
    rows = []
    for k in range(60):
        h = t[1] - t[0] if k == 0 else t[k] - t[k - 1]
        rows.append([fmt(t[k]), fmt(x[k]), fmt(b.step(t[k], h, x[k]))])
    write("golden_steps.csv", "time,v,out0", rows)

    # two_inputs.csv: columns in any order, step in the middle; the test
    # block gives in0 + in1 and in0 * in1.
    ab = [(1.5, 2.25), (-3.0, 0.5), (1e300, 1e10), (-0.0, 0.0), (7.0, -7.0)]
    write("two_inputs.csv", "time,a,step,b", [[fmt(k / 10), fmt(a), "0.1", fmt(c)] for k, (a, c) in enumerate(ab)])
    write("golden_two_io.csv", "time,a,b,out0,out1",
          [[fmt(k / 10), fmt(a), fmt(c), fmt(a + c), fmt(a * c)] for k, (a, c) in enumerate(ab)])

    # constant:2 at 1 ms up to 0.02 s: call k at k * 0.001.
    b = Block(60)
    write("golden_constant.csv", "time,in0,out0",
          [[fmt(k * 0.001), "2", fmt(b.step(k * 0.001, 0.001, 2.0))] for k in range(21)])


if __name__ == "__main__":
    main()
