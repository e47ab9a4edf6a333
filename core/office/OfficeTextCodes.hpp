#pragma once
// Texts in Office parts that carry a syntax of their own: the page headers and footers of
// worksheets ("&L", "&P", "&\"Arial,Bold\"" and other codes) and the instructions of Word fields
// (HYPERLINK "mailto:..." \o "tip"). Only the readable text becomes pieces; the syntax between
// them is left out, so a masked copy keeps it byte for byte.

#include <string_view>
#include <vector>

#include "core/document/SegmentModel.hpp"

namespace tarnwick::office {

// The pieces of a header or footer text: one per run of text between codes; a section code
// ("&L", "&C", "&R") adds a line break and a field ("&P", "&D", ...) a space, neither with
// source bytes; "&&" adds a literal "&". Pieces other than markup text or verbatim text stay as given.
std::vector<Piece> headerFooterPieces(std::string_view bytes, const std::vector<Piece>& pieces);

// The arguments of a field instruction, each a piece of its own, joined by line breaks: every
// word or quoted text after the field's name that is not a switch ("\o"). Quotes stay outside
// the pieces.
std::vector<Piece> fieldArgumentPieces(std::string_view bytes, const std::vector<Piece>& pieces);

}  // namespace tarnwick::office
