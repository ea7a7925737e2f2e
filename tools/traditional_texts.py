#!/usr/bin/env python3
"""Writes the Traditional Chinese text tables the launcher's hand-made Taiwan and Hong Kong
tables leave out, converted at build time with OpenCC (Taiwan phrases for zh-TW, Hong Kong
for zh-HK), so no built-in text depends on the system's own conversion.

Usage: traditional_texts.py TABLES_CPP OUTPUT_CPP [--opencc PATH]
TABLES_CPP is src/ui/ui_text_tables.cpp: the English table's keys are every built-in text.
"""
import argparse
import os
import re
import subprocess
import sys

ROW = re.compile(r'\{L"((?:[^"\\]|\\.)*)", L"((?:[^"\\]|\\.)*)"\}')

# Locale table in the sources, OpenCC configuration, generated table.
LOCALES = (
    ("kTaiwanTexts", "s2twp.json", "kTaiwanConverted"),
    ("kHongKongTexts", "s2hk.json", "kHongKongConverted"),
)


def tables(source):
    """The rows of each `const UiTextRow NAME[] = {...};` in the file, as (key, text) literals."""
    found = {}
    for match in re.finditer(r"const UiTextRow (\w+)\[\] = \{(.*?)\n\};", source, re.S):
        found[match.group(1)] = ROW.findall(match.group(2))
    return found


def has_cjk(literal):
    return any(ord(c) >= 0x2E80 for c in literal)


def convert(opencc, config, literals):
    """Converts C string literals one per line; the escapes are ASCII and pass unchanged."""
    if not literals:
        return []
    text = "".join(literal + "\n" for literal in literals)
    done = subprocess.run([opencc, "-c", config], input=text.encode("utf-8"),
                          stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    lines = done.split("\n")[:len(literals)]
    if len(lines) != len(literals):
        sys.exit("traditional_texts: opencc returned %d lines for %d" % (len(lines), len(literals)))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tables")
    parser.add_argument("output")
    parser.add_argument("--opencc", default="opencc")
    args = parser.parse_args()
    with open(args.tables, encoding="utf-8") as f:
        found = tables(f.read())
    if "kEnglishTexts" not in found:
        sys.exit("traditional_texts: no kEnglishTexts table in " + args.tables)
    keys = [key for key, _ in found["kEnglishTexts"]]
    out = ["// Generated at build time by tools/traditional_texts.py with OpenCC: the built-in",
           "// texts the hand-made Taiwan and Hong Kong tables leave out. Do not edit.",
           '#include "ui/ui_text_tables.h"', ""]
    for own, config, name in LOCALES:
        listed = {key for key, _ in found.get(own, [])}
        missing = [key for key in keys if key not in listed and has_cjk(key)]
        converted = convert(args.opencc, config, missing)
        out.append("const UiTextRow %s[] = {" % name)
        out.extend('    {L"%s", L"%s"},' % pair for pair in zip(missing, converted))
        out.append('    {L"", L""},  // keeps the table non-empty')
        out.append("};")
        out.append("const size_t %sCount = sizeof(%s) / sizeof(%s[0]) - 1;" % (name, name, name))
        out.append("")
    text = "\n".join(out)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
