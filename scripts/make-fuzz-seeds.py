#!/usr/bin/python3
"""Writes small seed inputs for the libFuzzer targets under fuzz/: one folder per target in the
folder given. Every seed is made here; nothing is copied from elsewhere."""

import io
import os
import sys
import zipfile

CONTACT = "Call Jane Smith on +44 20 7946 0958 or write to jane.smith@example.com."

# The facade target picks its format from the first byte, in this order.
FACADE_EXTENSIONS = ["txt", "csv", "json", "html", "eml", "docx", "xlsx", "pptx", "odt", "ods"]


def package(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, compressed in parts:
            method = zipfile.ZIP_DEFLATED if compressed else zipfile.ZIP_STORED
            archive.writestr(zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0)), data, compress_type=method)
    return out.getvalue()


def docx():
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
             '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>')
    body = ('<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
            '<w:p><w:r><w:t xml:space="preserve">Call Jane </w:t></w:r><w:r><w:t>Smith on +44 20 7946 0958.</w:t></w:r></w:p>'
            '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>jane.smith@example.com</w:t></w:r></w:p></w:tc></w:tr></w:tbl>'
            '<w:sectPr/></w:body></w:document>')
    core = ('<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Jane Smith</dc:creator></cp:coreProperties>')
    return package([("[Content_Types].xml", types, True), ("_rels/.rels", rels, True),
                    ("word/document.xml", body, True), ("docProps/core.xml", core, False)])


def xlsx():
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    workbook = ('<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                '<sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/></sheets></workbook>')
    sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
             '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
             '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><f>LEN(A2)</f><v>10</v></c>'
             '<c r="C2" t="inlineStr"><is><t>jane.smith@example.com</t></is></c></row></sheetData></worksheet>')
    strings = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               '<si><t>Name</t></si><si><t>Length</t></si><si><t>Jane Smith</t></si></sst>')
    return package([("[Content_Types].xml", types, True), ("xl/workbook.xml", workbook, True),
                    ("xl/_rels/workbook.xml.rels", rels, True), ("xl/worksheets/sheet1.xml", sheet, True),
                    ("xl/sharedStrings.xml", strings, True)])


def pptx():
    slide = ('<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
             'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>'
             '<a:p><a:r><a:t>' + CONTACT + '</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>')
    return package([("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>', True),
                    ("ppt/presentation.xml", '<p:presentation xmlns:p="p"/>', True),
                    ("ppt/slides/slide1.xml", slide, True)])


ODF_NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                  'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
                  'xmlns:dc="http://purl.org/dc/elements/1.1/"')


def open_document(kind, body):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content ' + ODF_NAMESPACES +
               '><office:body>' + body + '</office:body></office:document-content>')
    meta = ('<office:document-meta ' + ODF_NAMESPACES + '><office:meta><dc:creator>Jane Smith</dc:creator>'
            '</office:meta></office:document-meta>')
    manifest = ('<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.' + kind + '"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
    return package([("mimetype", "application/vnd.oasis.opendocument." + kind, False), ("content.xml", content, True),
                    ("meta.xml", meta, True), ("META-INF/manifest.xml", manifest, True)])


def odt():
    return open_document("text", '<office:text><text:p>' + CONTACT + '</text:p>'
                         '<text:p>Smith will call <text:span>back</text:span>.</text:p></office:text>')


def ods():
    return open_document(
        "spreadsheet",
        '<office:spreadsheet><table:table table:name="Contacts">'
        '<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell>'
        '<table:table-cell office:value-type="string"><text:p>Phone</text:p></table:table-cell></table:table-row>'
        '<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="string"><text:p>Jane Smith</text:p></table:table-cell>'
        '<table:table-cell office:value-type="string" table:number-columns-repeated="2"><text:p>+44 20 7946 0958</text:p></table:table-cell></table:table-row>'
        '<table:table-row><table:table-cell table:formula="of:=LEN([.A2])" office:value-type="float" office:value="10">'
        '<text:p>10</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>')


EMAIL = ("From: Jane Smith <jane.smith@example.com>\r\nTo: John Doe <john@example.org>\r\nSubject: Call\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Call Jane Smith on +44 20 7946 0958 =E2=80=93 thanks.\r\n"
         "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Jane <b>Smith</b></p>\r\n"
         "--b1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.txt\"\r\n\r\n"
         "Q2FsbCBKYW5lIFNtaXRoIG9uICs0NCAyMCA3OTQ2IDA5NTgu\r\n--b1--\r\n")

HTML = ('<!DOCTYPE html><html><head><title>Jane Smith</title><meta name="author" content="Jane Smith"></head>'
        '<body><p title="note">' + CONTACT + '</p><script>var a = "<p>";</script><![CDATA[x]]>'
        '<a href="mailto:jane.smith@example.com">mail</a> &amp; &#x41;<br/><!-- c --></body></html>')


def facade_seeds():
    texts = {
        "txt": CONTACT + "\nJane Smith will call back.\n",
        "csv": "Name,Email,Phone\nJane Smith,jane.smith@example.com,+44 20 7946 0958\n\"Doe, John\",john@example.org,\n",
        "json": '{"name": "Jane Smith", "email": "jane.smith@example.com", "notes": ["' + CONTACT + '"], "n": 1}',
        "html": HTML,
        "eml": EMAIL,
    }
    packages = {"docx": docx, "xlsx": xlsx, "pptx": pptx, "odt": odt, "ods": ods}
    for index, extension in enumerate(FACADE_EXTENSIONS):
        data = texts[extension].encode() if extension in texts else packages[extension]()
        yield extension, bytes([index]) + data


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-fuzz-seeds.py FOLDER")
    top = sys.argv[1]
    for extension, data in facade_seeds():
        write(os.path.join(top, "facade_fuzz"), "seed." + extension, data)
    for name, make in (("docx", docx), ("xlsx", xlsx), ("ods", ods)):
        write(os.path.join(top, "zip_fuzz"), "seed." + name, make())
    write(os.path.join(top, "markup_fuzz"), "seed.html", HTML.encode())
    write(os.path.join(top, "markup_fuzz"), "seed.xml",
          b'<?xml version="1.0"?><r><p title="t"><t>Jane</t><br/><x>hidden</x></p><si><t xml:space="preserve"> Smith</t></si></r>')
    write(os.path.join(top, "mime_fuzz"), "seed.eml", b"\x00" + EMAIL.encode())
    write(os.path.join(top, "mime_fuzz"), "seed.emlx", b"\x01" + str(len(EMAIL)).encode() + b"\n" + EMAIL.encode() + b"<?xml version=\"1.0\"?><plist/>")


if __name__ == "__main__":
    main()
