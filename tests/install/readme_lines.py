# SPDX-License-Identifier: Apache-2.0
# The shell lines of README.md, run in order as a reader copies them: one
# shell, one fresh folder, the built zaqctl on the PATH. Every line exits 0
# but those whose comment says that they fail. The lines that build
# (make), serve a port of their own or wait for Ctrl-C (serve, console) are
# left out: the suite's own tests cover those commands.
import os
import re
import subprocess
import sys
import tempfile

LEFT_OUT = re.compile(r"^(make |export PATH=|PYTHONPATH=)|\bzaqctl (serve|console)\b|^sleep ")


def shell_lines(readme):
    """The lines of the README's sh blocks, in order, without the blocks
    that start a server (their other lines need it)."""
    lines = []
    for block in re.findall(r"```sh\n(.*?)```", readme, re.S):
        if re.search(r"\bzaqctl (serve --unit|.* console\b)", block):
            continue
        for line in block.splitlines():
            code = line.split("  #")[0].strip()
            if code and not code.startswith("#") and not LEFT_OUT.search(code):
                lines.append((code, "# fails" in line))
    return lines


def main(zaqctl_dir, readme_path):
    lines = shell_lines(open(readme_path, encoding="utf-8").read())
    if len(lines) < 30:
        print(f"only {len(lines)} shell lines found in {readme_path}")
        return 1
    with tempfile.TemporaryDirectory(prefix="zaq-readme-") as folder, \
            tempfile.NamedTemporaryFile("r", prefix="zaq-readme-statuses-") as statuses:
        # Each line's exit status goes to a file outside the reader's folder.
        script = "".join(f"{code}\necho $? >> '{statuses.name}'\n" for code, _ in lines)
        env = dict(os.environ, PATH=zaqctl_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                   ZAQ_HOME=os.path.join(folder, "home"))
        env.pop("ZAQ_UNIT_KEY", None)
        env.pop("ZAQ_TABLE_KEY", None)
        run = subprocess.run(["/bin/sh", "-c", script], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=300)
        got = [int(line) for line in statuses.read().split()]
    wrong = 0
    for (code, fails), status in zip(lines, got):
        if (status != 0) != fails:
            wrong += 1
            print(f"{'succeeded' if status == 0 else f'failed ({status})'}, not as the README says: {code}")
    if len(got) != len(lines):
        wrong += 1
        print(f"the shell ran {len(got)} of {len(lines)} lines")
    if wrong:
        print("stdout:\n" + run.stdout[-4000:] + "\nstderr:\n" + run.stderr[-4000:])
        return 1
    print(f"{len(lines)} lines of the README ran as it says")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
