#!/usr/bin/env python3
"""Writes a manual page from a program's own --help, so the two never differ.

    manpage.py PROGRAM --name NAME --summary TEXT --version TEXT --date DATE
               [--extra FILE] --output FILE

The help is read as our programs write it: "Usage:" lines, description
paragraphs, option lines ("  -s, --source DIR   text", continued by lines
indented further), more paragraphs, and an optional "Exit status:"
paragraph. FILE (--extra) adds sections written by hand: a line "[TITLE]"
opens one, the lines after it are roff.
"""
import argparse
import re
import subprocess
import sys

OPTION_LINE = re.compile(r"^ {2,6}(-\S.*?)(?: {2,}(\S.*))?$")
CONTINUATION = re.compile(r"^ {10,}(\S.*)$")


def escape(text):
    """Roff text: backslashes and hyphens escaped, no line read as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def option_tag(text):
    """'-s, --source DIR' with options bold and their arguments italic."""
    out = []
    for token in re.split(r"(\s+|,|\|)", text):
        if token.startswith("-"):
            out.append("\\fB" + escape(token) + "\\fR")
        elif re.fullmatch(r"[A-Z][A-Z|]*", token):
            out.append("\\fI" + escape(token) + "\\fR")
        else:
            out.append(escape(token))
    return "".join(out)


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line.strip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def read_extra(path):
    sections, title = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = re.fullmatch(r"\[(.+)\]", line)
            if m:
                title = m.group(1)
                sections.append((title, []))
            elif title is not None:
                sections[-1][1].append(line)
    return sections


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    for name in ("--name", "--summary", "--version", "--date", "--output"):
        parser.add_argument(name, required=True)
    parser.add_argument("--extra")
    args = parser.parse_args()

    run = subprocess.run([args.program, "--help"], capture_output=True, text=True, check=False)
    if run.returncode != 0 or not run.stdout.startswith("Usage: "):
        sys.exit(f"{args.program} --help failed ({run.returncode}): {run.stderr.strip()}")
    lines = run.stdout.splitlines()

    usage = []
    while lines and (lines[0].startswith("Usage: ") or lines[0].startswith("  or: ")):
        usage.append(lines.pop(0).split(":", 1)[1].strip())
    first_option = next((i for i, l in enumerate(lines) if OPTION_LINE.match(l)), len(lines))
    last_option = max((i for i, l in enumerate(lines) if OPTION_LINE.match(l) or
                       (CONTINUATION.match(l) and i > first_option)), default=first_option)
    description = lines[:first_option]
    options = lines[first_option:last_option + 1]
    after = lines[last_option + 1:]

    out = [f'.TH {args.name.upper()} 1 "{args.date}" "{escape(args.version)}" "User Commands"',
           # No hyphenation and a ragged right edge: options stay whole.
           ".nh", ".ad l",
           ".SH NAME", f"{escape(args.name)} \\- {escape(args.summary)}", ".SH SYNOPSIS"]
    for u in usage:
        program, _, rest = u.partition(" ")
        out += [".PP", f"\\fB{escape(program)}\\fR {option_tag(rest)}"]
    out.append(".SH DESCRIPTION")
    for block in paragraphs(description):
        out += [".PP", escape(" ".join(block))]
    out.append(".SH OPTIONS")
    for line in options:
        m = OPTION_LINE.match(line)
        c = CONTINUATION.match(line)
        if m:
            out += [".TP", option_tag(m.group(1).rstrip())]
            if m.group(2):
                out.append(escape(m.group(2)))
        elif c:
            out.append(escape(c.group(1)))
    exit_status = []
    for block in paragraphs(after):
        text = " ".join(block)
        if text.startswith("Exit status:"):
            exit_status.append(text[len("Exit status:"):].strip())
        else:
            out += [".PP", escape(text)]
    if exit_status:
        out.append(".SH EXIT STATUS")
        for text in exit_status:
            out += [".PP", escape(text)]
    if args.extra:
        for title, body in read_extra(args.extra):
            out.append(f".SH {title}")
            out += body

    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
