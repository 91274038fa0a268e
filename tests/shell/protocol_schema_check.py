#!/usr/bin/env python3
"""Checks docs/protocol.schema.json with an independent validator (Debian's
python3-jsonschema): the schema is valid JSON Schema 2020-12, every example of
docs/protocol.md is valid against it, and a few broken lines are refused. The
C++ tests check the tool's output with their own validator; this keeps that
validator and the schema honest."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed; skipped")
    sys.exit(77)

source = sys.argv[1]
schema = json.load(open(f"{source}/docs/protocol.schema.json", encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

failures = 0
examples = []
inside = False
for line in open(f"{source}/docs/protocol.md", encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("```"):
        inside = not inside and line == "```json output"
    elif inside:
        examples.append(line)
for line in examples:
    for error in validator.iter_errors(json.loads(line)):
        print(f"example refused: {error.message}\n  {line}")
        failures += 1

entry = {"t": "entry", "start_ms": 1, "end_ms": 2, "app": "a", "bundle": "b", "title": "c", "dwell_s": 3,
         "linger_s": 0, "changes": 0, "source": "ax,ocr", "cont": False, "excerpt": ""}
broken = [
    dict(entry, dwell_s="3"),
    dict(entry, source="ocr;ax"),
    dict(entry, items=[{"kind": "email", "from": "", "subject": "s", "snippet": "", "sender": "x"}]),
    {k: v for k, v in entry.items() if k != "cont"},
    {"t": "goodbye"},
    {"ok": False},
    {"t": "hello", "v": 2, "pid": 1, "ax": "yes", "screen": True, "model": "available"},
]
for message in broken:
    if validator.is_valid(message):
        print(f"broken line accepted: {json.dumps(message)}")
        failures += 1

print(f"{len(examples)} examples, {len(broken)} broken lines, {failures} failures")
sys.exit(1 if failures else 0)
