"""The package's ctypes prototypes against include/qelnet.h: every function
the package binds is declared there with the same arguments and result, and
every record it passes has the header's fields.  Needs no card."""

from __future__ import annotations

import ctypes
import pathlib
import re
from typing import Dict, List, Tuple

import pytest

from qelnet import _library as L
from qelnet import errors, gcode

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "qelnet.h"
PACKAGE = pathlib.Path(L.__file__).resolve().parent

#: C scalar types and the ctypes type each stands for.
_SCALARS = {
    "int8_t": ctypes.c_int8, "uint8_t": ctypes.c_uint8, "int16_t": ctypes.c_int16,
    "uint16_t": ctypes.c_uint16, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
    "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64, "double": ctypes.c_double,
    "QELHandle": ctypes.c_void_p,
}


def _header_text() -> str:
    text = HEADER.read_text(encoding="utf-8")
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _record_class(c_name: str) -> type:
    """The package's class of a header record: QELPathStatus is PathStatusC."""
    return getattr(L, re.sub(r"^QEL", "", c_name) + "C")


def _ctype(decl: str) -> object:
    """The ctypes type of a C type as the header writes it."""
    decl = re.sub(r"\bconst\b", "", decl).strip()
    if decl == "void":
        return None
    if decl.endswith("*"):
        target = decl[:-1].strip()
        if target == "char":
            return ctypes.c_char_p
        return ctypes.POINTER(_SCALARS.get(target) or _record_class(target))
    return _SCALARS[decl]


def _declarations() -> Dict[str, Tuple[object, List[object]]]:
    """name: (result type, argument types) of every QEL_API function."""
    found = {}
    for result, name, args in re.findall(r"QEL_API\s+([\w\s\*]+?)\s*\b(QEL_\w+)\s*\(([^)]*)\)\s*;",
                                         _header_text()):
        types = []
        for arg in args.split(","):
            arg = " ".join(arg.split())
            if arg in ("void", ""):
                continue
            # The type is all but the argument's name.
            types.append(_ctype(re.sub(r"\s*\b\w+$", "", arg)))
        found[name] = (_ctype(result), types)
    return found


def _records() -> Dict[str, List[Tuple[str, object, bool]]]:
    """name: [(field, ctypes type)], and whether it is packed to 1 byte."""
    text = _header_text()
    defines = {k: int(v, 0) for k, v in re.findall(r"#define\s+(QEL_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", text)}
    out = {}
    for match in re.finditer(r"typedef struct (\w+) \{(.*?)\} \1;", text, flags=re.S):
        packed = text.rfind("#pragma pack(push, 1)", 0, match.start()) > text.rfind("#pragma pack(pop)", 0,
                                                                                    match.start())
        fields = []
        for ctype, field, count in re.findall(r"(\w+)\s+(\w+)(?:\[(\w+)\])?\s*;", match.group(2)):
            t = _SCALARS[ctype]
            if count:
                t = t * (defines[count] if count in defines else int(count))
            fields.append((field, t))
        out[match.group(1)] = (fields, packed)
    return out


DECLARED = _declarations()


def _same(a: object, b: object) -> bool:
    """Two ctypes types are the same C type (arrays by element and length)."""
    if isinstance(a, type) and issubclass(a, ctypes.Array):
        return (isinstance(b, type) and issubclass(b, ctypes.Array) and a._length_ == b._length_
                and _same(a._type_, b._type_))
    return a is b


def test_the_header_is_read():
    # The parse must see the library's functions, old and new, and not one
    # with no arguments where it has some.
    assert len(DECLARED) > 80
    assert DECLARED["QEL_SetParam16"] == (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint16,
                                                           ctypes.c_int32, ctypes.c_int32])
    assert DECLARED["QEL_GStop"] == (None, [])


@pytest.mark.parametrize("name", sorted(L._PROTOTYPES))
def test_prototype_matches_the_header(name: str):
    assert name in DECLARED, f"{name} is not declared in qelnet.h"
    result, args = L._PROTOTYPES[name]
    want_result, want_args = DECLARED[name]
    assert result is want_result, f"{name} returns {want_result}, the package says {result}"
    assert len(args) == len(want_args), f"{name} takes {len(want_args)} arguments, the package {len(args)}"
    for i, (got, want) in enumerate(zip(args, want_args)):
        assert got is want, f"{name} argument {i}: the header says {want}, the package {got}"


@pytest.mark.parametrize("record", sorted(_records()))
def test_record_matches_the_header(record: str):
    fields, packed = _records()[record]
    cls = _record_class(record)
    got = [(f[0], f[1]) for f in cls._fields_]
    assert [f for f, _ in got] == [f for f, _ in fields]
    for (field, t), (_, want) in zip(got, fields):
        assert _same(t, want), f"{record}.{field}: the header says {want}, the package {t}"
    assert getattr(cls, "_pack_", 0) == (1 if packed else 0)


def _defines(prefix: str) -> Dict[str, int]:
    return {name: int(value) for name, value in
            re.findall(rf"^#define (QEL_{prefix}\w*) (\d+)\b", HEADER.read_text(encoding="utf-8"), re.M)}


@pytest.mark.parametrize("module,prefix,pattern", [
    (errors, "", r"QEL_(OK|E[A-Z]+)"), (gcode, "G", r"QEL_(GERR_\w+)")])
def test_constants_are_the_headers(module: object, prefix: str, pattern: str):
    # The package's status and error numbers, one for each of the header's.
    want = {re.fullmatch(pattern, name).group(1): value for name, value in _defines(prefix).items()
            if re.fullmatch(pattern, name)}
    assert len(want) > 5
    got = {name: getattr(module, name, None) for name in want}
    assert got == want


def test_every_function_called_has_a_prototype():
    # A function called without one would have its arguments converted by
    # ctypes' guess, unchecked.
    called = set()
    for source in PACKAGE.glob("*.py"):
        called |= set(re.findall(r"\b(QEL_[A-Z]\w+)\b", source.read_text(encoding="utf-8")))
    called = {n for n in called if n in DECLARED}
    assert called - set(L._PROTOTYPES) == set()
