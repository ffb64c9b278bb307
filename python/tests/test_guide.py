"""The example of docs/python.md's "Reading a file" runs as written and
passes mypy --strict."""
import os
import re
import subprocess
import sys
from pathlib import Path


def example(tree: Path) -> str:
    guide = (tree / "docs/python.md").read_text(encoding="utf-8")
    section = guide.split("\n## Reading a file\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```python\n(.*?)^```$", section, flags=re.S | re.M)
    assert len(blocks) == 1, f"the section has {len(blocks)} Python blocks"
    return blocks[0]


def test_the_reading_example_runs_and_is_typed(tree, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(example(tree), encoding="utf-8")
    # Run where the guide's paths mean what they say: the clone's top.
    os.symlink(tree / "examples", tmp_path / "examples")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", "/dev/null",
                              str(script)], cwd=tmp_path, capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    ran = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.startswith("['Quarterly figures & the offsite agenda']\n"), ran.stdout
    assert (tmp_path / "plain.json").is_file()
