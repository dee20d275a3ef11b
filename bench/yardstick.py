#!/usr/bin/env python3
"""Yardstick: the fixture written the usual way with Python's json module."""
import json
import sys

from answer import ANSWER  # answer.h's lines, beside this script


def is_event(text):
    try:
        value = json.loads(text)
    except ValueError:  # also bad UTF-8 and too-deep nesting errors
        return False
    except RecursionError:
        return False
    return isinstance(value, dict) and value.get("type") == "event"


def main():
    for line in sys.stdin.buffer:
        text = line.strip()
        if text and is_event(text):
            for command in ANSWER:
                sys.stdout.write(command)
                sys.stdout.flush()


if __name__ == "__main__":
    main()
