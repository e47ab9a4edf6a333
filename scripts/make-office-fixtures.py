"""Writes small office files full of personal data into a folder, as the usual writers make them.

Word and OpenDocument files come from python-docx and odfpy, workbooks from openpyxl and
XlsxWriter; the PowerPoint file is put together part by part, since Debian has no python-pptx.
Every file names the same people, so a check can look for the same texts in all of them.
Usage: make-office-fixtures.py OUTDIR
"""

import io
import pathlib
import struct
import sys
import zipfile
import zlib

import docx
import docx.opc.constants
import docx.oxml.shared
import openpyxl
import openpyxl.comments
import openpyxl.worksheet.hyperlink
import xlsxwriter
from odf import dc, draw, meta, office, style, table, text, thumbnail
from odf.opendocument import OpenDocumentPresentation, OpenDocumentSpreadsheet, OpenDocumentText

AUTHOR = "Robert Miller"
JANE = ("Jane Smith", "jane.smith@example.com", "+44 20 7946 0958", "GB82 WEST 1234 5698 7654 32")
MARK = ("Mark Johnson", "mark.johnson@example.org", "+44 20 7946 0321", "DE89 3704 0044 0532 0130 00")
HEADER = ("Name", "Email", "Phone", "IBAN")


def tiny_png():
    # One grey pixel: a picture for the alt texts to describe.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x80")) + chunk(b"IEND", b""))


def make_docx(path):
    document = docx.Document()
    properties = document.core_properties
    properties.author = AUTHOR
    properties.last_modified_by = AUTHOR
    properties.title = "Tenancy notes"
    document.sections[0].header.paragraphs[0].text = f"Prepared for {JANE[0]}"
    document.add_heading("Tenancy notes", level=1)
    document.add_paragraph(f"{JANE[0]} signed the lease on 3 May. Write to {JANE[1]} or call {JANE[2]}.")
    # A name split over runs of different formatting.
    paragraph = document.add_paragraph("The deposit was paid by ")
    paragraph.add_run(MARK[0].split()[0] + " ").bold = True
    paragraph.add_run(MARK[0].split()[1]).italic = True
    paragraph.add_run(f" from the account {MARK[3]}.")
    grid = document.add_table(rows=3, cols=4)
    for r, row in enumerate((HEADER, JANE, MARK)):
        for c, value in enumerate(row):
            grid.cell(r, c).text = value
    document.add_paragraph(f"Questions to {MARK[1]}, phone {MARK[2]}.")
    add_hyperlink(document.add_paragraph("Mail: "), f"mailto:{JANE[1]}", JANE[1])
    # A photo whose alt text names the tenant, in the drawing and in the picture properties.
    photo = document.add_paragraph().add_run().add_picture(io.BytesIO(tiny_png()))
    photo._inline.docPr.set("descr", f"{JANE[0]} at the front door")
    photo._inline.docPr.set("title", f"Photo of {JANE[0]}")
    photo._inline.graphic.graphicData.pic.nvPicPr.cNvPr.set("descr", f"{JANE[0]} at the front door")
    # A link kept as a simple field: its target is in the field instruction only.
    field = docx.oxml.shared.OxmlElement("w:fldSimple")
    field.set(docx.oxml.shared.qn("w:instr"), f' HYPERLINK "mailto:{MARK[1]}" ')
    run = docx.oxml.shared.OxmlElement("w:r")
    text_element = docx.oxml.shared.OxmlElement("w:t")
    text_element.text = "the new agent"
    run.append(text_element)
    field.append(run)
    document.add_paragraph("Or write to ")._p.append(field)
    # The author signs the letter.
    document.add_paragraph("Yours sincerely,")
    document.add_paragraph(AUTHOR)
    document.save(path)
    add_review(path)


def add_review(path):
    # python-docx writes neither comments nor tracked changes; both are put in as Word writes them.
    word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    with zipfile.ZipFile(path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    sentence = f"{JANE[2]}.</w:t></w:r>".encode()
    review = (f'<w:r><w:commentReference w:id="0"/></w:r><w:ins w:id="1" w:author="{AUTHOR}" '
              f'w:date="2024-05-03T09:00:00Z"><w:r><w:t xml:space="preserve"> Approved by {MARK[0]}.</w:t></w:r></w:ins>')
    changes = {
        "word/document.xml": (sentence, sentence + review.encode()),
        "word/_rels/document.xml.rels": (b"</Relationships>", (
            f'<Relationship Id="rIdReview" Type="{REL}/comments" Target="comments.xml"/></Relationships>').encode()),
        # A document variable, as Word keeps the values that fields show.
        "word/settings.xml": (b"<w:rsids>", (
            f'<w:docVars><w:docVar w:name="Tenant" w:val="{JANE[0]}"/></w:docVars><w:rsids>').encode()),
        "[Content_Types].xml": (b"</Types>", (
            '<Override PartName="/word/comments.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>').encode()),
    }
    comments = (f'{DECL}<w:comments xmlns:w="{word}"><w:comment w:id="0" w:author="{AUTHOR}" '
                f'w:date="2024-05-03T09:00:00Z" w:initials="RM"><w:p><w:r><w:t>Check with {JANE[0]} first.</w:t>'
                "</w:r></w:p></w:comment></w:comments>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in entries:
            if info.filename in changes:
                old, new = changes[info.filename]
                assert old in data, info.filename
                data = data.replace(old, new, 1)
            archive.writestr(info, data)
        archive.writestr("word/comments.xml", comments)


def add_hyperlink(paragraph, target, shown):
    # python-docx has no call for links; the element is built as Word writes it.
    relationship = paragraph.part.relate_to(target, docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = docx.oxml.shared.OxmlElement("w:hyperlink")
    link.set(docx.oxml.shared.qn("r:id"), relationship)
    run = docx.oxml.shared.OxmlElement("w:r")
    text_element = docx.oxml.shared.OxmlElement("w:t")
    text_element.text = shown
    run.append(text_element)
    link.append(run)
    paragraph._p.append(link)


def make_openpyxl_xlsx(path):
    book = openpyxl.Workbook()
    book.properties.creator = AUTHOR
    book.properties.lastModifiedBy = AUTHOR
    sheet = book.active
    sheet.title = "Staff"
    sheet.append(HEADER + ("Email length", "Reviewer"))
    for r, person in enumerate((JANE, MARK), start=2):
        # The reviewer repeats a name, so one shared string serves two cells.
        sheet.append(person + (f"=LEN(B{r})", JANE[0]))
    sheet.append(("Total", None, None, None, "=SUM(E2:E3)", None))
    sheet["A3"].comment = openpyxl.comments.Comment(f"Checked by {JANE[0]}", AUTHOR)
    # A link whose shown text and tip are attributes, as LibreOffice writes them.
    sheet["B2"].hyperlink = openpyxl.worksheet.hyperlink.Hyperlink(
        ref="B2", target=f"mailto:{JANE[1]}", display=JANE[1], tooltip=f"Write to {JANE[0]}")
    sheet.oddHeader.left.text = f"Contact {MARK[1]}"
    sheet.oddFooter.center.text = "Page &P of &N"
    book.save(path)


def make_xlsxwriter_xlsx(path):
    book = xlsxwriter.Workbook(str(path))
    book.set_properties({"author": AUTHOR, "title": "Staff list"})
    sheet = book.add_worksheet("Staff")
    for c, value in enumerate(HEADER + ("Email length", "Mail to", "Salary", "Upper")):
        sheet.write_string(0, c, value)
    salaries = (52000, 48000)
    for r, person in enumerate((JANE, MARK), start=1):
        for c, value in enumerate(person):
            sheet.write_string(r, c, value)
        row = r + 1
        # Cached results as a spreadsheet application stores them.
        sheet.write_formula(r, 4, f"=LEN(B{row})", None, len(person[1]))
        sheet.write_formula(r, 5, f'=A{row}&" <"&B{row}&">"', None, f"{person[0]} <{person[1]}>")
        sheet.write_number(r, 6, salaries[r - 1])
        sheet.write_formula(r, 7, f"=UPPER(A{row})", None, person[0].upper())
    sheet.write_string(3, 0, "Total")
    sheet.write_formula(3, 6, "=SUM(G2:G3)", None, sum(salaries))
    # The chart keeps copies of the names and lengths it plots.
    chart = book.add_chart({"type": "column"})
    chart.add_series({"name": "Email length", "categories": "=Staff!$A$2:$A$3", "values": "=Staff!$E$2:$E$3"})
    sheet.insert_chart("A6", chart)
    sheet.set_header(f"&L&\"Arial,Bold\"{JANE[1]}&RPage &P")
    add_hours_sheet(book, sheet)
    book.close()


def add_hours_sheet(book, staff):
    # A sheet named after a person, read by formulas on the first sheet, through a defined name
    # and by a chart series; the second formula also reads a masked cell, so that it is
    # computed anew from the copy.
    hours = book.add_worksheet(MARK[0])
    hours.write_row(0, 0, ("Week", "Hours"))
    hours.write_row(1, 0, (1, 8))
    book.define_name("Hours", f"='{MARK[0]}'!$B$2")
    staff.write_string(0, 8, "Hours")
    staff.write_formula(1, 8, f"='{MARK[0]}'!B2*2", None, 16)
    staff.write_formula(2, 8, f"=LEN(A3)+'{MARK[0]}'!B2", None, len(MARK[0]) + 8)
    staff.write_formula(3, 8, "=Hours*3", None, 24)
    chart = book.add_chart({"type": "column"})
    chart.add_series({"name": "Hours", "values": f"='{MARK[0]}'!$B$2:$B$2"})
    hours.insert_chart("D2", chart)


def make_odt(path):
    document = OpenDocumentText()
    document.meta.addElement(meta.InitialCreator(text=AUTHOR))
    document.text.addElement(text.H(outlinelevel=1, text="Tenancy notes"))
    document.text.addElement(
        text.P(text=f"{JANE[0]} signed the lease on 3 May. Write to {JANE[1]} or call {JANE[2]}."))
    bold = style.Style(name="Strong", family="text")
    bold.addElement(style.TextProperties(fontweight="bold"))
    document.automaticstyles.addElement(bold)
    layout = style.PageLayout(name="Page")
    document.automaticstyles.addElement(layout)
    master = style.MasterPage(name="Standard", pagelayoutname=layout)
    header = style.Header()
    header.addElement(text.P(text=f"Prepared for {JANE[0]}"))
    master.addElement(header)
    document.masterstyles.addElement(master)
    paragraph = text.P(text="The deposit was paid by ")
    comment = office.Annotation()
    comment.addElement(dc.Creator(text=AUTHOR))
    comment.addElement(text.P(text=f"Confirmed with {MARK[0]}"))
    paragraph.addElement(comment)
    paragraph.addElement(text.Span(stylename=bold, text=MARK[0]))
    paragraph.addText(f" from the account {MARK[3]}.")
    document.text.addElement(paragraph)
    document.text.addElement(text.P(text=f"Questions to {MARK[1]}, phone {MARK[2]}."))
    document.text.addElement(text.P(text=f"Refunds go to {JANE[3]}."))
    link = text.P(text="Mail: ")
    link.addElement(text.A(href=f"mailto:{JANE[1]}", type="simple", text=JANE[1]))
    document.text.addElement(link)
    # The author signs the letter.
    document.text.addElement(text.P(text="Yours sincerely,"))
    document.text.addElement(text.P(text=AUTHOR))
    document.addThumbnail(thumbnail.thumbnail())
    document.save(str(path))


def make_ods(path):
    document = OpenDocumentSpreadsheet()
    document.meta.addElement(meta.InitialCreator(text=AUTHOR))
    sheet = table.Table(name="Staff")
    rows = [HEADER + ("Email length", "Upper")]
    for person in (JANE, MARK):
        rows.append(person + (None, None))
    for r, values in enumerate(rows, start=1):
        row = table.TableRow()
        for c, value in enumerate(values):
            # Formulas with the results a spreadsheet application stored.
            if value is None and c == 4:
                length = len(values[1])
                cell = table.TableCell(formula=f"of:=LEN([.B{r}])", valuetype="float", value=length)
                cell.addElement(text.P(text=str(length)))
            elif value is None:
                upper = values[0].upper()
                cell = table.TableCell(formula=f"of:=UPPER([.A{r}])", valuetype="string", stringvalue=upper)
                cell.addElement(text.P(text=upper))
            else:
                cell = table.TableCell(valuetype="string")
                cell.addElement(text.P(text=value))
            row.addElement(cell)
        sheet.addElement(row)
    add_ods_hours(document, sheet)
    document.save(str(path))


def add_ods_hours(document, staff):
    # A table named after a person, read by formulas of the first table and a named range; the
    # second formula also reads a masked cell, the third the named range.
    rows = staff.getElementsByType(table.TableRow)
    extra = [(None, "Hours"), ("of:=['%s'.B2]*2" % MARK[0], 16), ("of:=LEN([.A3])+['%s'.B2]" % MARK[0], len(MARK[0]) + 8)]
    for row, (formula, value) in zip(rows, extra):
        if formula is None:
            cell = table.TableCell(valuetype="string")
        else:
            cell = table.TableCell(formula=formula, valuetype="float", value=value)
        cell.addElement(text.P(text=str(value)))
        row.addElement(cell)
    named = table.TableCell(formula="of:=Hours*3", valuetype="float", value=24)
    named.addElement(text.P(text="24"))
    rows[1].addElement(named)
    document.spreadsheet.addElement(staff)
    hours = table.Table(name=MARK[0])
    for values in (("Week", "Hours"), (1, 8)):
        row = table.TableRow()
        for value in values:
            if isinstance(value, str):
                cell = table.TableCell(valuetype="string")
            else:
                cell = table.TableCell(valuetype="float", value=value)
            cell.addElement(text.P(text=str(value)))
            row.addElement(cell)
        hours.addElement(row)
    document.spreadsheet.addElement(hours)
    expressions = table.NamedExpressions()
    expressions.addElement(table.NamedRange(name="Hours", cellrangeaddress=f"$'{MARK[0]}'.$B$2",
                                            basecelladdress=f"$'{MARK[0]}'.$B$2"))
    document.spreadsheet.addElement(expressions)


def make_odp(path):
    document = OpenDocumentPresentation()
    document.meta.addElement(meta.InitialCreator(text=AUTHOR))
    layout = style.PageLayout(name="Screen")
    layout.addElement(style.PageLayoutProperties(pagewidth="28cm", pageheight="21cm", printorientation="landscape"))
    document.automaticstyles.addElement(layout)
    master = style.MasterPage(name="Default", pagelayoutname=layout)
    document.masterstyles.addElement(master)
    page = draw.Page(name="Contacts", masterpagename=master)
    frame = draw.Frame(width="24cm", height="12cm", x="2cm", y="3cm")
    box = draw.TextBox()
    for line in (f"Contacts: {JANE[0]} and {MARK[0]}", f"Mail {JANE[1]} or {MARK[1]}",
                 f"Phone {JANE[2]} or {MARK[2]}", f"Accounts {JANE[3]} and {MARK[3]}"):
        box.addElement(text.P(text=line))
    frame.addElement(box)
    page.addElement(frame)
    document.presentation.addElement(page)
    document.addThumbnail(thumbnail.thumbnail())
    document.save(str(path))


# The PowerPoint package, part by part.
NS_P = "http://schemas.openxmlformats.org/presentationml/2006/main"
NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def relationships(*items):
    body = "".join(f'<Relationship Id="rId{i}" Type="{REL}/{kind}" Target="{target}"/>'
                   for i, (kind, target) in enumerate(items, start=1))
    return (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + body + "</Relationships>")


def shape(number, name, paragraphs, y):
    runs = "".join(f'<a:p><a:r><a:rPr lang="en-GB" dirty="0"/><a:t>{p}</a:t></a:r></a:p>' for p in paragraphs)
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{number}" name="{name}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>'
            f'<p:spPr><a:xfrm><a:off x="457200" y="{y}"/><a:ext cx="8229600" cy="1143000"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>'
            f'<p:txBody><a:bodyPr wrap="square"/><a:lstStyle/>{runs}</p:txBody></p:sp>')


def shape_tree(shapes):
    return ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
            f'<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>{shapes}</p:spTree></p:cSld>')


THEME = (DECL + f'<a:theme xmlns:a="{NS_A}" name="Plain"><a:themeElements>'
         '<a:clrScheme name="Plain"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>'
         '<a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:lt2><a:srgbClr val="EEECE1"/></a:lt2>'
         '<a:accent1><a:srgbClr val="4F81BD"/></a:accent1><a:accent2><a:srgbClr val="C0504D"/></a:accent2>'
         '<a:accent3><a:srgbClr val="9BBB59"/></a:accent3><a:accent4><a:srgbClr val="8064A2"/></a:accent4>'
         '<a:accent5><a:srgbClr val="4BACC6"/></a:accent5><a:accent6><a:srgbClr val="F79646"/></a:accent6>'
         '<a:hlink><a:srgbClr val="0000FF"/></a:hlink><a:folHlink><a:srgbClr val="800080"/></a:folHlink></a:clrScheme>'
         '<a:fontScheme name="Plain"><a:majorFont><a:latin typeface="Liberation Sans"/><a:ea typeface=""/>'
         '<a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Liberation Sans"/><a:ea typeface=""/>'
         '<a:cs typeface=""/></a:minorFont></a:fontScheme>'
         '<a:fmtScheme name="Plain"><a:fillStyleLst>' + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3 +
         '</a:fillStyleLst><a:lnStyleLst>' +
         '<a:ln w="9525"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>' * 3 +
         '</a:lnStyleLst><a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>' * 3 +
         '</a:effectStyleLst><a:bgFillStyleLst>' + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3 +
         '</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>')


def make_pptx(path):
    root = f'xmlns:a="{NS_A}" xmlns:r="{NS_R}" xmlns:p="{NS_P}"'
    color_map = ('<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
                 'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" '
                 'folHlink="folHlink"/>')
    slides = [
        [shape(2, "Title", [f"Contacts: {JANE[0]}"], 457200),
         shape(3, "Body", [f"Write to {JANE[1]}", f"Call {JANE[2]}", f"Account {JANE[3]}"], 1828800)],
        [shape(2, "Body", [f"{MARK[0]} takes over in June.", f"Mail {MARK[1]}, phone {MARK[2]}.",
                           f"Account {MARK[3]}"], 1828800),
         # A photo whose alt text names the new agent.
         '<p:pic><p:nvPicPr>'
         f'<p:cNvPr id="3" name="Picture 2" descr="{MARK[0]} at his desk" title="Photo of {MARK[0]}"/>'
         '<p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>'
         '<p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>'
         '<p:spPr><a:xfrm><a:off x="457200" y="4572000"/><a:ext cx="914400" cy="914400"/></a:xfrm>'
         '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>'],
    ]
    parts = {
        "[Content_Types].xml": (
            DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="jpeg" ContentType="image/jpeg"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            '<Override PartName="/ppt/presentation.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>'
            '<Override PartName="/ppt/slideMasters/slideMaster1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/>'
            '<Override PartName="/ppt/slideLayouts/slideLayout1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/>'
            + "".join(f'<Override PartName="/ppt/slides/slide{n}.xml" '
                      'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>'
                      for n in range(1, len(slides) + 1)) +
            "".join(f'<Override PartName="/ppt/theme/theme{n}.xml" '
                      'ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>' for n in (1, 2)) +
            '<Override PartName="/ppt/notesMasters/notesMaster1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml"/>'
            '<Override PartName="/ppt/notesSlides/notesSlide1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml"/>'
            '<Override PartName="/docProps/core.xml" '
            'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
            '<Override PartName="/docProps/app.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
            '<Override PartName="/docProps/thumbnail.jpeg" ContentType="image/jpeg"/>'
            "</Types>"),
        "_rels/.rels": relationships(
            ("officeDocument", "ppt/presentation.xml"),
            ("../package/2006/relationships/metadata/thumbnail", "docProps/thumbnail.jpeg"),
            ("../package/2006/relationships/metadata/core-properties", "docProps/core.xml"),
            ("extended-properties", "docProps/app.xml")).replace(
                f"{REL}/../package/2006", "http://schemas.openxmlformats.org/package/2006"),
        "docProps/core.xml": (
            DECL + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/'
            'core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            f"<dc:title>Contacts</dc:title><dc:creator>{AUTHOR}</dc:creator>"
            f"<cp:lastModifiedBy>{AUTHOR}</cp:lastModifiedBy>"
            '<dcterms:created xsi:type="dcterms:W3CDTF">2024-05-03T09:00:00Z</dcterms:created>'
            "</cp:coreProperties>"),
        "docProps/app.xml": (
            DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
            f"<Application>Microsoft Office PowerPoint</Application><Slides>{len(slides)}</Slides>"
            "<Company>Miller Lettings</Company></Properties>"),
        # Any bytes do for the test: nothing opens the thumbnail.
        "docProps/thumbnail.jpeg": "\xff\xd8\xff\xd9",
        "ppt/presentation.xml": (
            DECL + f"<p:presentation {root}>"
            '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
            f'<p:notesMasterIdLst><p:notesMasterId r:id="rId{len(slides) + 3}"/></p:notesMasterIdLst><p:sldIdLst>'
            + "".join(f'<p:sldId id="{255 + n}" r:id="rId{n + 1}"/>' for n in range(1, len(slides) + 1)) +
            '</p:sldIdLst><p:sldSz cx="9144000" cy="6858000" type="screen4x3"/><p:notesSz cx="6858000" cy="9144000"/>'
            "</p:presentation>"),
        "ppt/_rels/presentation.xml.rels": relationships(
            ("slideMaster", "slideMasters/slideMaster1.xml"),
            *[("slide", f"slides/slide{n}.xml") for n in range(1, len(slides) + 1)],
            ("theme", "theme/theme1.xml"),
            ("notesMaster", "notesMasters/notesMaster1.xml")),
        "ppt/slideMasters/slideMaster1.xml": (
            DECL + f"<p:sldMaster {root}>" + shape_tree("") + color_map +
            '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>'),
        "ppt/slideMasters/_rels/slideMaster1.xml.rels": relationships(
            ("slideLayout", "../slideLayouts/slideLayout1.xml"), ("theme", "../theme/theme1.xml")),
        "ppt/slideLayouts/slideLayout1.xml": (
            DECL + f'<p:sldLayout {root} type="blank" preserve="1">' + shape_tree("") +
            "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>"),
        "ppt/slideLayouts/_rels/slideLayout1.xml.rels": relationships(
            ("slideMaster", "../slideMasters/slideMaster1.xml")),
        "ppt/theme/theme1.xml": THEME,
        "ppt/theme/theme2.xml": THEME,
        "ppt/notesMasters/notesMaster1.xml": (
            DECL + f"<p:notesMaster {root}>" + shape_tree("") + color_map + "</p:notesMaster>"),
        "ppt/notesMasters/_rels/notesMaster1.xml.rels": relationships(("theme", "../theme/theme2.xml")),
        # Speaker notes of the first slide.
        "ppt/notesSlides/notesSlide1.xml": (
            DECL + f"<p:notes {root}>" + shape_tree(
                '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Notes"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
                '<p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>'
                f"<a:p><a:r><a:t>Remind {MARK[0]} to call {JANE[0]}.</a:t></a:r></a:p></p:txBody></p:sp>") +
            "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>"),
        "ppt/notesSlides/_rels/notesSlide1.xml.rels": relationships(
            ("notesMaster", "../notesMasters/notesMaster1.xml"), ("slide", "../slides/slide1.xml")),
    }
    for n, shapes in enumerate(slides, start=1):
        parts[f"ppt/slides/slide{n}.xml"] = (
            DECL + f"<p:sld {root}>" + shape_tree("".join(shapes)) +
            "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>")
        extra = [("notesSlide", "../notesSlides/notesSlide1.xml")] if n == 1 else [("image", "../media/image1.png")]
        parts[f"ppt/slides/_rels/slide{n}.xml.rels"] = relationships(
            ("slideLayout", "../slideLayouts/slideLayout1.xml"), *extra)
    parts["ppt/media/image1.png"] = tiny_png()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in parts.items():
            if isinstance(content, bytes):
                data = content
            else:
                data = content.encode("latin-1") if name.endswith(".jpeg") else content.encode("utf-8")
            archive.writestr(name, data)


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    make_docx(folder / "letter.docx")
    make_openpyxl_xlsx(folder / "staff-openpyxl.xlsx")
    make_xlsxwriter_xlsx(folder / "staff-xlsxwriter.xlsx")
    make_pptx(folder / "contacts.pptx")
    make_odt(folder / "letter.odt")
    make_ods(folder / "staff.ods")
    make_odp(folder / "contacts.odp")


if __name__ == "__main__":
    main()
