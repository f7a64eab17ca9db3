#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes ZIP again from the files under ROOT/TOP, so that it holds nothing
# of the machine or the one who builds: entries sorted by name, each timed
# at EPOCH (as UTC, which is what a zip's DOS time is read as), the .exe
# 0755 and every other file 0644, no owner, no extra fields.
#
# usage: normalise-zip.py ZIP ROOT TOP EPOCH
import os
import sys
import time
import zipfile

archive, root, top, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# A zip's DOS time starts in 1980 and counts in two-second steps.
stamp = time.gmtime(max(epoch, 315532800))[:6]

names = []
for folder, _, files in os.walk(os.path.join(root, top)):
    for name in files:
        names.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
names.sort(key=lambda name: name.encode())

with zipfile.ZipFile(archive + ".new", "w") as out:
    for name in names:
        entry = zipfile.ZipInfo(name, date_time=stamp)
        entry.create_system = 3  # Unix, so that the modes below are read
        mode = 0o755 if name.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(root, name), "rb") as source:
            out.writestr(entry, source.read(), compresslevel=9)
os.replace(archive + ".new", archive)
