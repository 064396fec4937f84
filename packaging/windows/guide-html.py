#!/usr/bin/python3
"""Writes the user guide as one HTML page for Windows, where nothing opens a .md file:
   guide-html.py USER_GUIDE.md OUT.html
The screenshot is the Windows window's, carried inside the page so the page stands alone."""
import base64
import html
import pathlib
import re
import sys

import markdown

source = pathlib.Path(sys.argv[1])
text = source.read_text(encoding="utf-8")


def inline_image(match):
    alt, target = match.group(1), match.group(2)
    path = source.parent / target
    windows = path.with_name("windows-" + path.name)
    if windows.is_file():
        path = windows
    data = base64.b64encode(path.read_bytes()).decode("ascii")
    return f"![{alt}](data:image/png;base64,{data})"


text = re.sub(r"!\[([^\]]*)\]\(([^)\s]+\.png)\)", inline_image, text)
body = markdown.markdown(text, extensions=["tables", "fenced_code"], output_format="html")
title = html.escape(text.splitlines()[0].lstrip("# ").strip())
page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: "Segoe UI", Tahoma, sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; line-height: 1.4; }}
code, pre {{ font-family: Consolas, "Courier New", monospace; }}
pre {{ background: #f4f4f4; padding: 0.5em; overflow-x: auto; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; text-align: left; }}
img {{ max-width: 100%; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""
pathlib.Path(sys.argv[2]).write_text(page, encoding="utf-8", newline="\r\n")
