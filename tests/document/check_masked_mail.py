"""Reads every masked .eml in a folder with Python's standard e-mail parser.

Each NAME.eml comes with NAME.expect: lines "+TEXT" must occur in the decoded header values,
file names and text bodies, lines "-TEXT" must not. Any parser defect fails the check.
Usage: check_masked_mail.py FOLDER
"""

import email
import email.utils
import pathlib
import sys
from email import policy


def decoded_texts(message, problems, name):
    texts = []
    parts = list(message.walk())
    for part in parts:
        for key, value in part.items():
            for defect in getattr(value, "defects", ()):
                problems.append(f"{name}: header {key}: {defect!r}")
            texts.append(str(value))
        # File names as a mail reader shows them, extended (RFC 2231) forms decoded.
        texts.append(part.get_filename() or "")
        texts.append(email.utils.collapse_rfc2231_value(part.get_param("name", "")))
        if part.get_content_maintype() == "text":
            texts.append(part.get_content())
        else:
            part.get_payload(decode=True)
    # Decoding the payloads registers their defects too.
    for part in parts:
        for defect in part.defects:
            problems.append(f"{name}: {part.get_content_type()}: {defect!r}")
    return "\n".join(texts)


def main():
    folder = pathlib.Path(sys.argv[1])
    problems = []
    checked = 0
    for path in sorted(folder.glob("*.eml")):
        message = email.message_from_bytes(path.read_bytes(), policy=policy.default)
        text = decoded_texts(message, problems, path.name)
        for line in path.with_suffix(".expect").read_text(encoding="utf-8").splitlines():
            wanted, needle = line[:1], line[1:]
            if wanted == "+" and needle not in text:
                problems.append(f"{path.name}: {needle!r} not found in {text!r}")
            if wanted == "-" and needle in text:
                problems.append(f"{path.name}: {needle!r} still readable")
        checked += 1
    for problem in problems:
        print(problem)
    print(f"checked {checked}")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
