#pragma once
// An RTF letter naming one person in a bold red run, a header, a footnote, a comment and a
// link, with an author, a company and a paper size.

#include <string>

namespace tarnwick::test {

inline const std::string rtfLetter =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"
    "{\\info{\\author Piotr Nowak}{\\*\\company Nowak Consulting}}\\paperw11906\\paperh16838\n"
    "{\\header \\pard Johanna Kowalczyk, private\\par}\n"
    "\\pard Dear colleague,\\par\n"
    "\\pard Yesterday I met {\\b\\cf2 Johanna Kowalczyk} in the office.{\\super\\chftn}"
    "{\\footnote \\pard\\plain {\\super\\chftn} Johanna Kowalczyk agreed.}\\par\n"
    "\\pard Her address is {\\field{\\*\\fldinst {HYPERLINK \"mailto:johanna.kowalczyk@example.com\"}}"
    "{\\fldrslt {\\ul johanna.kowalczyk@example.com}}}.\\par\n"
    "{\\*\\atnid PN}{\\*\\atnauthor Piotr Nowak}\\chatn{\\*\\annotation \\pard Ask Johanna Kowalczyk.}\n"
    "\\pard Regards\\par}";

}  // namespace tarnwick::test
