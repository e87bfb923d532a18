#!/usr/bin/env python3
"""readme_commands.py PAGE SCRIPTS BIN OUT PICTURES: runs a page's own commands
as a newcomer would type them, with the programs and libraries of BIN in
place of dist/linux-x86_64/ and the pictures written to OUT instead of
docs/, and checks what they show:

- every command of a ```sh block (but scripts/build and scripts/test, which
  are the suite itself) must succeed, and each picture it draws (PICTURES in
  all) must be a PNG;
- every "$ command" of a transcript block must print exactly the lines the
  page shows under it (commands for another target, such as wine, are left
  out).
"""
import os
import re
import shlex
import subprocess
import sys

readme, scripts, bin_dir, out, expected = sys.argv[1:5] + [int(sys.argv[5])]
root = os.path.dirname(os.path.abspath(scripts))
os.makedirs(out, exist_ok=True)


def local(command):
    """The command as it runs here: BIN for dist/linux-x86_64/, OUT for the
    pictures under docs/, the checkout's own docs/examples/ and scripts/."""
    command = command.replace("dist/linux-x86_64/", bin_dir.rstrip("/") + "/")
    command = re.sub(r"(?<![\w/.])docs/(\w+\.png)", r"\1", command)
    command = re.sub(r"(?<![\w/.])docs/examples/", root + "/docs/examples/", command)
    return re.sub(r"(?<![\w/.])scripts/", scripts.rstrip("/") + "/", command)


def blocks(text):
    """(info string, lines) of each fenced block, continuation lines joined."""
    for m in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S):
        yield m.group(1), m.group(2).replace("\\\n", " ").splitlines()


def run(command):
    r = subprocess.run(["bash", "-c", local(command)], cwd=out, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{readme}: `{command}` failed with exit code {r.returncode}: {r.stderr.strip()}")
    return r.stdout


text = open(readme, encoding="utf-8").read()
ran = pictures = 0
for info, lines in blocks(text):
    if info == "sh":
        for line in lines:
            command = line.split("#")[0].strip()
            if not command or re.match(r"scripts/(build|test)\b", command):
                continue
            run(command)
            ran += 1
            for png in re.findall(r"docs/(\w+\.png)", command):
                with open(os.path.join(out, png), "rb") as f:
                    if f.read(8) != b"\x89PNG\r\n\x1a\n":
                        sys.exit(f"{readme}: `{command}` drew no PNG")
                pictures += 1
    elif info == "" and lines and lines[0].startswith("$ "):
        i = 0
        while i < len(lines):
            command, shown = lines[i][2:], []
            i += 1
            while i < len(lines) and not lines[i].startswith("$ "):
                shown.append(lines[i])
                i += 1
            if shlex.split(command)[0] == "wine":
                continue
            got = run(command).splitlines()
            if got != shown:
                sys.exit(f"{readme}: `{command}` prints\n" + "\n".join(got) + "\nbut the README shows\n" + "\n".join(shown))
            ran += 1
if pictures != expected:
    sys.exit(f"{readme}: found {pictures} picture commands, expected {expected}")
print(f"{ran} commands of {readme} ran as shown, {pictures} pictures drawn")
