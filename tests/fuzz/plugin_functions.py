"""The plug-in's functions that a fuzz target entered, from its libFuzzer -print_coverage=1 output.

    plugin_functions.py ROOT BUILD COVERAGE FUNCTIONS

Writes to FUNCTIONS one line per function of the plug-in's folders that ran ("hits: N edges:
covered/all name file:line", the file relative to the source root ROOT) and prints their count
with the count per folder. A file is named by its source path, by a path through the build
directory BUILD (BUILD/../../device/Device.cpp) or through a layer view of it
(BUILD/layers/camera/device/Device.h): all three give device/Device.h-like paths."""
import os
import re
import sys

PLUGIN_FOLDERS = ("platform", "ipcam", "rtsp", "transport", "device", "plugin")
COVERED = re.compile(r"^COVERED_FUNC: hits: (\d+) edges: (\d+)/(\d+) (.*) (\S+):(\d+)$")


def source_path(path, root, build):
    """The source-relative path of a file named in the coverage, or None outside the source tree."""
    path = os.path.normpath(path)
    views = os.path.join(os.path.normpath(build), "layers") + os.sep
    if path.startswith(views):
        # A view holds links to the source tree under the view's name: layers/VIEW/PATH.
        parts = path[len(views):].split(os.sep, 1)
        return parts[1] if len(parts) == 2 else None
    root = os.path.normpath(root) + os.sep
    return path[len(root):] if path.startswith(root) else None


def plugin_functions(lines, root, build):
    """The entered functions of the plug-in's folders, each once, in the order of `lines`."""
    found, seen = [], set()
    for line in lines:
        m = COVERED.match(line.rstrip("\n"))
        if not m or int(m.group(2)) == 0:
            continue
        path = source_path(m.group(5), root, build)
        if path is None or path.split(os.sep, 1)[0] not in PLUGIN_FOLDERS:
            continue
        key = (m.group(4), path, m.group(6))
        if key in seen:
            continue
        seen.add(key)
        found.append("hits: %s edges: %s/%s %s %s:%s" % (m.group(1), m.group(2), m.group(3), m.group(4), path,
                                                         m.group(6)))
    return found


def summary(functions):
    """"N (folder n, ...)": the count of functions and the count in each folder that has any."""
    counts = {}
    for line in functions:
        folder = line.rsplit(" ", 1)[1].split(os.sep, 1)[0]
        counts[folder] = counts.get(folder, 0) + 1
    per_folder = ", ".join("%s %d" % (f, counts[f]) for f in PLUGIN_FOLDERS if f in counts)
    return "%d (%s)" % (len(functions), per_folder) if counts else "0"


def main(root, build, coverage, functions):
    with open(coverage, errors="replace") as f:
        found = plugin_functions(f, root, build)
    with open(functions, "w") as f:
        f.writelines(line + "\n" for line in found)
    print(summary(found))


if __name__ == "__main__":
    main(*sys.argv[1:])
