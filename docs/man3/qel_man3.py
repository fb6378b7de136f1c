#!/usr/bin/env python3
"""Writes one manual page (section 3) per function of qelnet.h, and the
overview page qelnet(3), from Doxygen's XML output of the header.

    qel_man3.py XML_DIR OUT_DIR VERSION [DOC_DIR]

Every function whose name starts with QEL_ gets QEL_Name.3 with NAME,
LIBRARY, SYNOPSIS, DESCRIPTION, RETURN VALUE, ERRORS, THREADS, EXAMPLE and
SEE ALSO, taken from its documentation comment: the text becomes the
description, "@param" the arguments, "@return" and "@retval QEL_OK" the return
value, the other "@retval" lines the errors, "@par Threads" the threads,
"@par Example" the example (without one, the page shows the call itself),
and every function the comment names goes into SEE ALSO.  qelnet(3) lists
every page by area: the functions of a group (@defgroup) under its title,
the others under the header's area line above them ("/* ---- Extensions:
AREA ---- */", read from the header the XML names), and the status codes
with their numbers.  DOC_DIR is where the HTML reference and the wire
reference are installed; qelnet(3) names them.  Needs nothing but Python 3.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

PREFIX = "QEL_"
DATE_FORMAT_SOURCE = "SOURCE_DATE_EPOCH"

# Characters that groff has no glyph for in plain input: their escapes.
SPECIAL = {
    "\u2014": r"\(em",
    "\u2013": r"\(en",
    "\u00d7": r"\(mu",
    "\u2264": r"\(<=",
    "\u2265": r"\(>=",
    "\u2192": r"\(->",
    "\u2026": "...",
    "\u00b7": r"\(pc",
    "\u00b0": r"\(de",
    "\u2018": r"\(oq",
    "\u2019": r"\(cq",
    "\u201c": r"\(lq",
    "\u201d": r"\(rq",
    "\u00a0": r"\ ",
}


def escape(text):
    """Plain text into roff: backslashes, hyphens kept as such, non-ASCII as escapes."""
    out = []
    for ch in text.replace("\\", "\\e"):
        if ch in SPECIAL:
            out.append(SPECIAL[ch])
        elif ord(ch) > 126:
            out.append(r"\[u%04X]" % ord(ch))
        elif ch == "-":
            out.append(r"\-")
        else:
            out.append(ch)
    return "".join(out)


def guard_lines(text, keep_indent=False):
    """A line of text must not start with a control character."""
    lines = []
    for line in text.split("\n"):
        line = line.rstrip(" ") if keep_indent else line.strip(" ")
        if line.startswith((".", "'")):
            line = r"\&" + line
        lines.append(line)
    return "\n".join(lines)


class Writer:
    """Turns Doxygen description XML into roff, collecting the names it refers to."""

    def __init__(self, functions):
        self.functions = functions
        self.refs = []

    def inline(self, node):
        parts = [escape(node.text or "")]
        for child in node:
            parts.append(self.inline_element(child))
            parts.append(escape(child.tail or ""))
        return "".join(parts)

    def inline_element(self, node):
        tag = node.tag
        if tag == "ref":
            name = "".join(node.itertext())
            if name in self.functions and name not in self.refs:
                self.refs.append(name)
            return r"\fB" + escape(name) + r"\fR"
        if tag in ("computeroutput", "bold"):
            return r"\fB" + self.inline(node) + r"\fR"
        if tag == "emphasis":
            return r"\fI" + self.inline(node) + r"\fR"
        if tag == "ulink":
            return self.inline(node)
        if tag == "linebreak":
            return "\n.br\n"
        if tag == "sp":
            return " "
        # Blocks inside a paragraph (lists, code, sections) are written by block().
        return "\n" + self.block(node) + "\n"

    def paragraph(self, para):
        """A <para>: its inline text, with the blocks it holds on lines of their own."""
        out = []
        text = [escape(para.text or "")]
        for child in para:
            if child.tag in ("itemizedlist", "orderedlist", "programlisting", "parameterlist", "simplesect"):
                out.append(("text", "".join(text)))
                text = []
                out.append(("block", child))
            else:
                text.append(self.inline_element(child))
            text.append(escape(child.tail or ""))
        out.append(("text", "".join(text)))
        lines = []
        for kind, item in out:
            if kind == "text":
                t = re.sub(r"[ \t]*\n[ \t]*", "\n", item).strip()
                t = re.sub(r"\n(?!\.br\n)", " ", t)
                if t:
                    lines.append(guard_lines(t))
            else:
                b = self.block(item)
                if b:
                    lines.append(b)
        return "\n".join(lines)

    def block(self, node):
        tag = node.tag
        if tag == "para":
            return self.paragraph(node)
        if tag in ("itemizedlist", "orderedlist"):
            items = []
            for i, item in enumerate(node.findall("listitem"), 1):
                mark = r"\(bu" if tag == "itemizedlist" else "%d." % i
                body = "\n.br\n".join(filter(None, (self.paragraph(p) for p in item.findall("para"))))
                items.append(".IP %s 4\n%s" % (mark, body))
            return "\n".join(items) + "\n.PP"
        if tag == "programlisting":
            return ".PP\n.in +4n\n.EX\n" + code_text(node) + "\n.EE\n.in\n.PP"
        if tag == "simplesect" or tag == "parameterlist":
            return ""  # gathered into their own sections
        return self.inline(node)


def code_text(listing):
    lines = []
    for codeline in listing.findall("codeline"):
        text = "".join(code_parts(codeline))
        lines.append(guard_lines(escape(text).replace(r"\-", "-"), True) if text.strip() else "")
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(line if line else r"\&" for line in lines).replace("-", r"\-")


def code_parts(node):
    parts = [node.text or ""]
    for child in node:
        parts.append(" " if child.tag == "sp" else "".join(code_parts(child)))
        parts.append(child.tail or "")
    return parts


def text_of(node):
    return re.sub(r"\s+", " ", "".join(node.itertext())).strip() if node is not None else ""


def status_values(xml_dir):
    """The numbers of the QEL_ status macros: name -> "7"."""
    values = {}
    for file_name in os.listdir(xml_dir):
        if file_name.endswith(".xml"):
            for member in ET.parse(os.path.join(xml_dir, file_name)).getroot().iter("memberdef"):
                name, value = member.findtext("name"), text_of(member.find("initializer"))
                if member.get("kind") == "define" and name.startswith("QEL_") and value.isdigit():
                    values[name] = value
    return values


def function_members(xml_dir):
    """Every documented function of the header: name -> (memberdef, group id or None)."""
    functions = {}
    groups = {}  # group id -> (title, brief, compounddef)
    for file_name in sorted(os.listdir(xml_dir)):
        if not file_name.endswith(".xml") or file_name == "index.xml":
            continue
        root = ET.parse(os.path.join(xml_dir, file_name)).getroot()
        for compound in root.findall("compounddef"):
            group = compound.get("id") if compound.get("kind") == "group" else None
            if group:
                groups[group] = (text_of(compound.find("title")), compound)
            for member in compound.iter("memberdef"):
                name = member.findtext("name")
                if member.get("kind") != "function" or not name.startswith(PREFIX):
                    continue
                if name not in functions or group:
                    functions[name] = (member, group)
    return functions, groups


# An area line of the header: "/* ---- Extensions: status texts ---- */".
AREA_LINE = re.compile(r"/\* -+ (Extensions: .*?) -+ \*/")
_header_lines = {}


def area_of(member):
    """The header's area line above an ungrouped function, or "Extensions"."""
    loc = member.find("location")
    path = loc.get("file") if loc is not None else None
    if not path:
        return "Extensions"
    if path not in _header_lines:
        try:
            with open(path, encoding="utf-8") as f:
                _header_lines[path] = f.read().splitlines()
        except OSError:
            _header_lines[path] = []
    for text in reversed(_header_lines[path][:int(loc.get("line") or 0)]):
        match = AREA_LINE.search(text)
        if match:
            return match.group(1)
    return "Extensions"


def line_of_member(member):
    loc = member.find("location")
    return int(loc.get("line") or 0) if loc is not None else 0


def group_order(groups):
    """Groups in the order of the header (by the line of their first member)."""
    def line_of(item):
        _, (_, compound) = item
        loc = compound.find(".//memberdef/location")
        return int(loc.get("line")) if loc is not None else 0
    return [gid for gid, _ in sorted(groups.items(), key=line_of)]


def synopsis(member):
    """The declaration as .BI lines: types bold, argument names italic."""
    ret = text_of(member.find("type"))
    name = member.findtext("name")
    params = member.findall("param")
    head = "%s%s%s(" % (ret, "" if ret.endswith("*") else " ", name)
    if not params or (len(params) == 1 and text_of(params[0].find("type")) == "void"
                      and params[0].find("declname") is None):
        return '.B "%s(void);"' % escape(head[:-1]).replace('"', r'\(dq')
    pieces = []
    for i, p in enumerate(params):
        ptype = text_of(p.find("type"))
        pname = p.findtext("declname") or ""
        sep = "" if ptype.endswith("*") else " "
        last = i == len(params) - 1
        pieces.append(('"%s%s%s"' % (escape(head) if i == 0 else "", escape(ptype), sep), escape(pname),
                       ");" if last else ","))
    lines = []
    for i, (typ, pname, tail) in enumerate(pieces):
        prefix = typ if i == 0 else '"    %s' % typ[1:]
        lines.append('.BI %s " %s" "%s"' % (prefix, pname, tail) if False else
                     ".BI %s %s \"%s\"" % (prefix, pname, tail))
    return "\n".join(lines)


def section(title, body):
    return ".SH %s\n%s" % (title, body) if body else ""


def describe(member, writer):
    """The sections of a function's page, from its detailed description."""
    detail = member.find("detaileddescription")
    brief = member.find("briefdescription")
    description, params, returns, errors, threads, examples, notes = [], [], [], [], [], [], []
    ok_text = ""
    inherit = None
    for node in list(brief) + list(detail):
        if node.tag != "para":
            description.append(writer.block(node))
            continue
        for sub in node:
            if sub.tag == "parameterlist":
                for item in sub.findall("parameteritem"):
                    names = ", ".join(text_of(n) for n in item.iter("parametername"))
                    body = "\n".join(writer.paragraph(p) for p in item.find("parameterdescription").findall("para"))
                    entry = (names, body)
                    if sub.get("kind") == "retval":
                        if names == "QEL_OK":
                            ok_text = body
                        else:
                            errors.append(entry)
                    else:
                        params.append(entry)
            elif sub.tag == "simplesect":
                kind = sub.get("kind")
                body = "\n.PP\n".join(filter(None, (writer.paragraph(p) for p in sub.findall("para"))))
                if kind == "return":
                    returns.append(body)
                    inherit = inherit or inherited_from(sub)
                elif kind == "par":
                    title = text_of(sub.find("title")).lower()
                    (threads if title == "threads" else examples if title.startswith("example") else notes).append(
                        (text_of(sub.find("title")), body))
                elif kind == "see":
                    notes.append(("See also", body))
                else:
                    notes.append((kind.capitalize(), body))
        text = writer.paragraph(node)
        if text:
            description.append(text)
    return description, params, returns, ok_text, errors, threads, examples, notes, inherit


def inherited_from(simplesect):
    """"@return as #QEL_X" (also "else as", "as for"): the function whose statuses these are."""
    for para in simplesect.findall("para"):
        before = para.text or ""
        for child in para:
            if child.tag == "ref" and re.search(r"\bas( for)?\s*$", before):
                return "".join(child.itertext())
            before = child.tail or ""
    return None


def call_example(member):
    """The call itself, with the arguments named as in the declaration."""
    name = member.findtext("name")
    ret = text_of(member.find("type"))
    args = [p.findtext("declname") or "" for p in member.findall("param") if p.findtext("declname")]
    call = "%s(%s)" % (name, ", ".join(args))
    lines = ["#include <qelnet.h>", "#include <stdio.h>", ""]
    if "handle" in args:
        lines.append("/* handle: a card opened with QEL_Open */")
    if ret == "int32_t" and name not in ("QEL_GGetError",):
        lines += ["int32_t status = %s;" % call, "if (status != QEL_OK)",
                  '    fprintf(stderr, "%s: status %%d\\n", status);' % name]
    elif ret == "void":
        lines.append("%s;" % call)
    else:
        lines.append("%s result = %s;" % (ret, call))
    return ".PP\n.in +4n\n.EX\n" + "\n".join(guard_lines(escape(l).replace(r"\-", "-"), True) or r"\&"
                                             for l in lines).replace("-", r"\-") + "\n.EE\n.in"


def status_name(name, statuses):
    """A status as the ERRORS list shows it: its name, and its number where known."""
    return "%s (%s)" % (name, statuses[name]) if name in statuses else name


def inherited_errors(name, functions, depth=0):
    """The ERRORS of a function whose comment says "as #QEL_X": those of X, followed."""
    member = functions[name][0]
    _, _, _, ok_text, errors, _, _, _, inherit = describe(member, Writer(functions))
    if not errors and inherit in functions and depth < 8:
        return inherited_errors(inherit, functions, depth + 1)
    return name, ok_text, errors


def page(name, member, group_title, functions, statuses, version, date):
    writer = Writer(functions)
    description, params, returns, ok_text, errors, threads, examples, notes, inherit = describe(member, writer)
    source = None
    if not errors and inherit in functions:
        source, inherited_ok, errors = inherited_errors(inherit, functions)
        ok_text = ok_text or inherited_ok
    brief = text_of(member.find("briefdescription")) or ""
    if not brief:
        first = member.find("detaileddescription/para")
        brief = text_of(first).split(". ")[0].rstrip(".") if first is not None else name
        brief = re.sub(r"\s*\(.*$", "", brief) if len(brief) > 70 else brief
    out = [
        '.\\" Generated by docs/man3/qel_man3.py from the comments of include/qelnet.h; do not edit.',
        '.TH %s 3 "%s" "libQELnet %s" "libQELnet Manual"' % (name, date, version),
        ".SH NAME",
        r"%s \- %s" % (name, escape(brief[0].lower() + brief[1:] if brief[:2] != brief[:2].upper() else brief)),
        ".SH LIBRARY",
        r"libQELnet (\fI\-lQELnet\fR; \fBpkg\-config \-\-cflags \-\-libs qelnet\fR)",
        ".SH SYNOPSIS",
        ".nf",
        ".B #include <qelnet.h>",
        ".PP",
        synopsis(member),
        ".fi",
    ]
    body = "\n.PP\n".join(filter(None, description))
    if params:
        body += "\n.PP\nArguments:\n" + "\n".join(".TP\n.I %s\n%s" % (escape(n), b) for n, b in params)
    out.append(section("DESCRIPTION", body))
    ret = "\n.PP\n".join(returns)
    ret = ret[:1].upper() + ret[1:] if ret[:1].islower() else ret
    if ok_text:
        ret = (ret + "\n.PP\n" if ret else "") + r"\fBQEL_OK\fR (0): " + ok_text
    if not ret and errors:
        ret = r"\fBQEL_OK\fR (0) on success, else one of the statuses under ERRORS."
    if not ret and text_of(member.find("type")) == "void":
        ret = "Returns no value."
    out.append(section("RETURN VALUE", ret))
    if errors:
        lead = r"As for \fB%s\fR(3):" % escape(source) + "\n" if source else ""
        out.append(section("ERRORS", lead + "\n".join(".TP\n.B %s\n%s" % (escape(status_name(n, statuses)), b) for n, b in errors)))
    if threads:
        out.append(section("THREADS", "\n.PP\n".join(b for _, b in threads)))
    for title, body in notes:
        out.append(section("NOTES", (r"\fI%s:\fR " % escape(title) if title else "") + body))
    example = "\n.PP\n".join(b for _, b in examples) if examples else call_example(member)
    out.append(section("EXAMPLE", example))
    in_example = [n for n in re.findall(r"\bQEL_[A-Za-z0-9_]+", example.replace(r"\-", "-")) if n in functions]
    see = []
    for r in writer.refs + in_example:
        if r != name and r not in see:
            see.append(r)
    see_text = ",\n".join(r"\fB%s\fR(3)" % escape(r) for r in see + ["qelnet"])
    if group_title:
        see_text += "\n.PP\n" + r"The functions of the area \(lq%s\(rq are listed in \fBqelnet\fR(3)." % escape(
            group_title)
    out.append(section("SEE ALSO", see_text))
    text = "\n".join(filter(None, out)) + "\n"
    # Empty paragraphs and a paragraph macro right after a section heading make no sense in roff.
    text = re.sub(r"(\.PP\n)+", ".PP\n", text)
    text = re.sub(r"\.PP\n(\.(SH|TP|IP|PP)\b)", r"\1", text)
    text = re.sub(r"\.PP\n\.in \+4n", ".PP\n.in +4n", text)
    text = re.sub(r"(\.SH [^\n]*\n)\.PP\n", r"\1", text)
    text = re.sub(r"\.PP\n$", "", text)
    return text


def overview(functions, groups, statuses, version, date, doc_dir):
    """qelnet(3): the functions by area, and the status codes."""
    writer = Writer(functions)
    out = [
        '.\\" Generated by docs/man3/qel_man3.py from the comments of include/qelnet.h; do not edit.',
        '.TH qelnet 3 "%s" "libQELnet %s" "libQELnet Manual"' % (date, version),
        ".SH NAME",
        r"qelnet \- libQELnet, the PC side of the QEL Ethernet motion\-control cards",
        ".SH SYNOPSIS",
        ".nf",
        ".B #include <qelnet.h>",
        ".fi",
        ".PP",
        r"Link with \fI\-lQELnet\fR (\fBpkg\-config \-\-cflags \-\-libs qelnet\fR).",
        ".SH DESCRIPTION",
        "Every function has a page of its own; this one lists them by area. The reference in HTML "
        + (r"(\fI%s/html/index.html\fR) " % escape(doc_dir) if doc_dir else "")
        + "adds the model of handles, exchanges and statuses"
        + (r"; the wire format and the card's parameters, with their units, are in \fI%s/protocol.md\fR"
           % escape(doc_dir) if doc_dir else "")
        + ".",
    ]
    listed = set()
    for gid in group_order(groups):
        title, compound = groups[gid]
        names = [m.findtext("name") for m in compound.iter("memberdef")
                 if m.get("kind") == "function" and m.findtext("name") in functions]
        out.append(".SS %s" % escape(title))
        brief = compound.find("briefdescription")
        if brief is not None and text_of(brief):
            out.append("\n".join(filter(None, (writer.paragraph(p) for p in brief.findall("para")))))
        if names:
            out.append(".PP\n" + ",\n".join(r"\fB%s\fR(3)" % escape(n) for n in names))
        elif any(m.get("kind") == "define" and m.findtext("name") in statuses for m in compound.iter("memberdef")):
            # The status codes: what each function's RETURN VALUE and ERRORS name.
            codes = sorted(((m.findtext("name"), statuses[m.findtext("name")]) for m in compound.iter("memberdef")
                            if m.get("kind") == "define" and m.findtext("name") in statuses),
                           key=lambda item: int(item[1]))
            text_page = r" \fBQEL_StatusText\fR(3) gives the text of each." if "QEL_StatusText" in functions else ""
            out.append(".PP\n" + ",\n".join(r"\fB%s\fR %s" % (escape(n), v) for n, v in codes) + "." +
                       " Every function's page lists those it returns under RETURN VALUE and ERRORS." +
                       text_page)
        listed.update(names)
    areas = {}
    for name in sorted((n for n in functions if n not in listed), key=lambda n: line_of_member(functions[n][0])):
        areas.setdefault(area_of(functions[name][0]), []).append(name)
    for area, names in areas.items():
        out.append(".SS %s" % escape(area))
        out.append(",\n".join(r"\fB%s\fR(3)" % escape(n) for n in names))
    out.append(".SH SEE ALSO\n" + r"\fBqelrun\fR(1), \fBqelflash\fR(1), \fBqelemu\fR(1), \fBProbix\fR(1)" +
               (r", \fI%s/protocol.md\fR, \fI%s/compatibility.md\fR" % (escape(doc_dir), escape(doc_dir))
                if doc_dir else ""))
    text = "\n".join(out) + "\n"
    return re.sub(r"(\.SS [^\n]*\n)\.PP\n", r"\1", text)


def main(argv):
    if len(argv) not in (4, 5) or argv[1] in ("-h", "--help"):
        print("usage: qel_man3.py XML_DIR OUT_DIR VERSION [DOC_DIR]", file=sys.stderr if len(argv) != 2 else sys.stdout)
        return 0 if len(argv) == 2 else 2
    xml_dir, out_dir, version = argv[1:4]
    doc_dir = argv[4] if len(argv) == 5 else ""
    import time
    stamp = int(os.environ.get(DATE_FORMAT_SOURCE, time.time()))
    date = time.strftime("%Y-%m-%d", time.gmtime(stamp))
    try:
        functions, groups = function_members(xml_dir)
        statuses = status_values(xml_dir)
    except (OSError, ET.ParseError) as e:
        print("qel_man3: cannot read the XML in %s: %s" % (xml_dir, e), file=sys.stderr)
        return 1
    if not functions:
        print("qel_man3: no %s function in %s" % (PREFIX, xml_dir), file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.endswith(".3"):
            os.remove(os.path.join(out_dir, old))
    for name, (member, group) in sorted(functions.items()):
        title = groups[group][0] if group else ""
        with open(os.path.join(out_dir, name + ".3"), "w", encoding="utf-8") as f:
            f.write(page(name, member, title, functions, statuses, version, date))
    with open(os.path.join(out_dir, "qelnet.3"), "w", encoding="utf-8") as f:
        f.write(overview(functions, groups, statuses, version, date, doc_dir))
    print("qel_man3: %d pages in %s" % (len(functions) + 1, out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
