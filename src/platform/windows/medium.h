// SPDX-License-Identifier: MIT
// Where a disk, partition or volume lies, as Windows reports it, and the
// judgement whether a directory's volume shares sectors with the input.
#pragma once

#include "platform/windows/windows_system.h"

// A run of sectors on one disk: bytes [offset, offset + length) of disk
// number `disk` (\\.\PhysicalDrive<disk>).
struct DiskExtent {
  DWORD disk;
  uint64_t offset;
  uint64_t length;
};

constexpr size_t MOST_EXTENTS = 32;

// What the system reports of one device: a volume's extents
// (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS), and a disk's or partition's
// number (IOCTL_STORAGE_GET_DEVICE_NUMBER; partition 0 for a whole disk).
struct DevicePlace {
  DiskExtent extents[MOST_EXTENTS];
  size_t extent_count;
  bool numbered;
  DWORD disk;
  DWORD partition;
};

// `yes` when the two places share a sector, `no` when they cannot, and
// `unknown` when what was reported does not tell.
SameMedium judge_medium(const DevicePlace &directory, const DevicePlace &input);

// What the system reports of the open device `handle`; of the volume named
// `volume` (\\?\Volume{...}, no closing separator), false when it does not open.
void ask_device_place(HANDLE handle, DevicePlace *place);
bool ask_volume_place(const wchar_t *volume, DevicePlace *place);

// The identity of the disk or volume open as `handle`: its length, and the
// type, number and partition of the device where the system reports them,
// so that a disk swapped for another, or resized, between the passes is
// not the same. False for anything that is not a disk or volume.
bool identify_disk(HANDLE handle, FileIdentity *identity);

// Test seams: the queries as Windows answers them, where wine answers
// otherwise (it reports no extents, and numbers of its own).
extern BOOL(WINAPI *device_control)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                    LPOVERLAPPED);
extern bool (*volume_place)(const wchar_t *volume, DevicePlace *place);
extern void (*input_place)(HANDLE input, DevicePlace *place);
