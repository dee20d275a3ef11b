"""The fixture's full answer to one event line, for the benchmark's Python programs: read from
answer.h beside this file, the copy the C and C++ programs include."""
import json
import re
from pathlib import Path


def read_answer(header=Path(__file__).with_name("answer.h")):
    """The command lines of the answer, each ending in "\\n", in order."""
    text = Path(header).read_text()
    body = re.search(r"kAnswer\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if body is None:
        raise ValueError(f"{header}: no kAnswer[] = {{...}};")
    # The literals use only the escapes JSON strings share with C (\" and \n).
    lines = [json.loads(f'"{literal}"') for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', body[1])]
    if not lines or not all(line.endswith("\n") for line in lines):
        raise ValueError(f"{header}: kAnswer holds no lines, or a line without its LF")
    return tuple(lines)


ANSWER = read_answer()
