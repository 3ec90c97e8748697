// Our own reading of an archive's layout (end record, central directory, local
// headers), behind the ZIP reader: the archive library parses and decodes, and
// this checks beforehand that every reader would find the same entries at the
// same places.  Other archivers write archives that the library's strict mode
// refuses (a data descriptor after the data with zeros in the local header, or
// ZIP64 fields where no size needs them), so the checks that matter are made
// here instead.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace mirelo {

// One central-directory entry as recorded, ZIP64 fields applied.
struct ZipDirectoryEntry {
  std::string raw_name;  // the bytes as stored, not converted
  // The name as readers that honour the Info-ZIP Unicode Path field (0x7075)
  // take it, the archive library among them, before any code-page conversion:
  // the field's name when the entry carries one of version 1 whose CRC-32 is
  // that of the stored name and whose name is UTF-8 text (what Windows
  // archivers write beside a name in the system's code page); else raw_name.
  std::string name;
  std::uint16_t made_by = 0;  // high byte: the system the entry was made on
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t external_attrs = 0;
};

// The Unix mode (type and permission bits) of an entry made on a Unix system;
// 0 for one made elsewhere, or with no mode recorded.
std::uint32_t zip_unix_mode(const ZipDirectoryEntry& entry);

// Reads the directory of the archive open at `fd` (`file_size` bytes) and
// checks it: the end record is found as the common readers find it (at the very
// end, else the last one in the final 64 KiB), on one disk; the central
// directory ends exactly where the end record (or its ZIP64 form) begins and
// holds exactly the declared entries; each local header names the same file
// (the same stored name, and the same name in a Unicode Path field of its own,
// when it has one) with the same method as its central entry, and also the
// same CRC-32 and sizes unless a data descriptor follows the data (flag bit 3);
// and no entry's header and data reach into the next entry or the central
// directory.  The error text says which check failed.
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd, std::uint64_t file_size);

// The largest entry count declared by any end record in the file's last
// 64 KiB + 42 bytes (where a reader may look for one), the ZIP64 count of a
// record named by a locator included; 0 when none is found.  Cheap: it reads
// only the tail and the ZIP64 records.
std::uint64_t zip_declared_entries(int fd, std::uint64_t file_size);

}  // namespace mirelo
