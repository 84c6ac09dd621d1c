"""Reads kavet.exe's resources back with pefile, which does not trust the resource compiler: the version
information, the application manifest, the icon group 32512 with its six PNG images in order, the
32 × 32 one decoding to the default window icon's pixels, the installer kind "NSS" that the build
wrote into the data section after linking, the file's kind (a GUI program, linked statically), the main
thread's 1 MiB stack reservation, and no debug information or symbols in the program file: they are in
the .debug file beside it, which the program file names.
    /usr/bin/python3 resources_check.py --program kavet.exe --icon-table default_icon_rgba.cpp"""

import os
import re
import struct
import sys
import unittest
import zlib

import pefile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from testbed import png_rgba_bytes  # noqa: E402

PROGRAM = None
ICON_TABLE = None
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
APP_ICON = 32512
ICON_SIZES = [32, 16, 24, 48, 64, 256]


def resources(pe, kind):
    """{(id, language): bytes} of one resource type."""
    out = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            for language in item.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                out[(item.id if item.id is not None else str(item.name), language.id)] = pe.get_data(rva, size)
    return out


def section_name(pe, section):
    """A section's name; names longer than eight bytes are "/<offset>" into the COFF string table."""
    name = section.Name.rstrip(b"\0").decode()
    if not name.startswith("/") or not pe.FILE_HEADER.PointerToSymbolTable:
        return name
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    start = strings + int(name[1:])
    return pe.__data__[start:pe.__data__.find(b"\0", start)].decode()


def section_names(pe):
    return [section_name(pe, s) for s in pe.sections]


def ico_images(path):
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data)
    images = []
    for i in range(count):
        _, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append(data[offset:offset + size])
    return images


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROGRAM)

    def test_gui_program_linked_statically(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        dlls = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertFalse({d for d in dlls if re.match(r"lib(stdc\+\+|gcc|winpthread)", d)}, dlls)

    def test_version_information(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00070000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00070000))
        self.assertEqual((fixed.FileOS, fixed.FileType, fixed.FileFlags), (0x00040004, 1, 0))
        tables = [table for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo" for table in info.StringTable]
        self.assertEqual([t.LangID for t in tables], [b"000004b0"])
        self.assertEqual(tables[0].entries, {
            b"CompanyName": b"kavet", b"FileDescription": b"Kavet", b"FileVersion": b"1.0.7",
            b"ProductName": b"Kavet", b"ProductVersion": b"1.0.7"})
        translations = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var]
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])
        self.assertEqual(list(resources(self.pe, RT_VERSION)), [(1, 0)])

    def test_manifest_asks_for_common_controls_6_only(self):
        manifests = resources(self.pe, RT_MANIFEST)
        self.assertEqual(list(manifests), [(1, 0)], "one manifest, language-neutral")
        text = manifests[(1, 0)].decode()
        with open(os.path.join(ROOT, "src", "resources", "kavet.manifest")) as f:
            self.assertEqual(text, f.read())
        identities = re.findall(r"<assemblyIdentity(.*?)/>", text, re.S)
        self.assertEqual(len(identities), 1)
        attributes = dict(re.findall(r'(\w+)="([^"]*)"', identities[0]))
        self.assertEqual(attributes, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})
        for absent in ("requestedExecutionLevel", "trustInfo", "dpiAware", "dpiAwareness"):
            self.assertNotIn(absent, text)

    def test_icon_group_holds_the_six_images_in_order(self):
        groups = resources(self.pe, RT_GROUP_ICON)
        self.assertEqual(list(groups), [(APP_ICON, 0)])
        group = groups[(APP_ICON, 0)]
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((kind, count), (1, 6))
        icons = resources(self.pe, RT_ICON)
        expected = ico_images(os.path.join(ROOT, "icons", "icon.ico"))
        for i in range(count):
            width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            with self.subTest(image=i):
                self.assertEqual((width or 256, height or 256), (ICON_SIZES[i], ICON_SIZES[i]))
                self.assertEqual((planes, bits), (1, 32))
                image = icons[(icon_id, 0)]
                self.assertEqual(len(image), size)
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(image, expected[i])

    def test_data_section_carries_the_installer_kind(self):
        sections = [s for s in self.pe.sections if s.Name.rstrip(b"\0") == b".kvbndl"]
        self.assertEqual(len(sections), 1, [s.Name for s in self.pe.sections])
        self.assertEqual(sections[0].get_data()[:8], b"KVBTNSS\0")

    def test_main_thread_reserves_a_1_mib_stack(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.SizeOfStackReserve, 1048576)

    def test_debug_information_is_in_the_file_beside_the_program(self):
        names = section_names(self.pe)
        self.assertFalse([n for n in names if n.startswith(".debug")], names)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)
        link = [s for s in self.pe.sections if section_name(self.pe, s) == ".gnu_debuglink"]
        self.assertEqual(len(link), 1, names)
        data = link[0].get_data()
        file_name = data[:data.index(b"\0")].decode()
        self.assertEqual(file_name, os.path.basename(PROGRAM) + ".debug")
        crc_at = (len(file_name) + 1 + 3) // 4 * 4
        with open(PROGRAM + ".debug", "rb") as f:
            debug_file = f.read()
        self.assertEqual(struct.unpack_from("<I", data, crc_at)[0], zlib.crc32(debug_file))
        debug = pefile.PE(data=debug_file)
        self.assertIn(".debug_info", section_names(debug))
        self.assertGreater(debug.FILE_HEADER.NumberOfSymbols, 0)

    def test_32_pixel_image_is_the_default_window_icon(self):
        group = resources(self.pe, RT_GROUP_ICON)[(APP_ICON, 0)]
        icon_id = struct.unpack_from("<H", group, 6 + 12)[0]
        width, height, pixels = png_rgba_bytes(resources(self.pe, RT_ICON)[(icon_id, 0)])
        with open(ICON_TABLE) as f:
            table = bytes(int(v, 16) for v in re.findall(r"0x([0-9a-f]{2})", f.read().split("=", 1)[1]))
        self.assertEqual((width, height, len(pixels)), (32, 32, 4096))
        self.assertEqual(pixels, table)


if __name__ == "__main__":
    args = sys.argv[1:]
    for name in ("--program", "--icon-table"):
        i = args.index(name)
        if name == "--program":
            PROGRAM = args[i + 1]
        else:
            ICON_TABLE = args[i + 1]
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
