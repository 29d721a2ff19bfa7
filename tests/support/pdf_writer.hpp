// Writes small PDF files for tests: pages of ASCII text in a standard font,
// a page of Japanese text in a Type0 (Identity-H) font whose ToUnicode map
// gives the characters, pages of any text placed piece by piece in such a
// font, and pages without any text (an inline image).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kiv::test_support {

class PdfWriter {
 public:
  // Adds an object; returns its number (1-based).
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  void set(int number, std::string body) { objects_[static_cast<std::size_t>(number - 1)] = std::move(body); }
  static std::string stream(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  }
  std::string finish(int root) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

namespace detail_pdf_writer {

inline std::string escape_pdf_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Pages whose content streams are given; `resources` is each page's
// resource dictionary.
inline std::string pages_pdf(PdfWriter& writer, const std::vector<std::string>& contents,
                             const std::string& resources) {
  const int catalog = writer.add("");
  const int pages = writer.add("");
  std::string kids;
  for (const std::string& content : contents) {
    const int stream = writer.add(PdfWriter::stream("", content));
    const int page = writer.add("<< /Type /Page /Parent " + std::to_string(pages) +
                                " 0 R /MediaBox [0 0 595 842] /Resources " + resources + " /Contents " +
                                std::to_string(stream) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  writer.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  writer.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  return writer.finish(catalog);
}

}  // namespace detail_pdf_writer

// One page per text, each line of a text on its own line of the page.
inline std::string make_text_pdf(const std::vector<std::string>& page_texts) {
  PdfWriter writer;
  const int font = writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::vector<std::string> contents;
  for (const std::string& text : page_texts) {
    std::string content = "BT /F1 12 Tf 14 TL 50 800 Td\n";
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      content += "(" + detail_pdf_writer::escape_pdf_string(line) + ") Tj T*\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    content += "ET";
    contents.push_back(content);
  }
  return detail_pdf_writer::pages_pdf(writer, contents, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
}

// A piece of text placed on a page: its start at (x, y) in points from the
// bottom left of an A4 page, and its font size.
struct PlacedText {
  double x = 0;
  double y = 0;
  double size = 10;
  std::u32string text;
};

// The advance of a character in the composite font of `make_placed_text_pdf`,
// in thousandths of the font size: nothing for a zero width space, a narrow
// space, half width for Latin text, full width for CJK.
inline int placed_glyph_width(char32_t cp) {
  if (cp == 0x200B) return 0;
  if (cp == U' ') return 278;
  if (cp < 0x2000) return 556;
  if (cp < 0x2E80) return 333;
  return 1000;
}

inline double placed_text_width(const std::u32string& text, double size) {
  double width = 0;
  for (char32_t cp : text) width += placed_glyph_width(cp) * size / 1000;
  return width;
}

// Pages of placed text in one composite font: one glyph per distinct code
// point, each mapped back to it by the font's ToUnicode map and given the
// advance of `placed_glyph_width`.
inline std::string make_placed_text_pdf(const std::vector<std::vector<PlacedText>>& pages) {
  std::map<char32_t, int> glyphs;
  std::vector<char32_t> code_points;
  for (const auto& page : pages) {
    for (const PlacedText& piece : page) {
      for (char32_t cp : piece.text) {
        if (glyphs.emplace(cp, static_cast<int>(code_points.size()) + 1).second)
          code_points.push_back(cp);
      }
    }
  }
  char hex[32];
  std::string bfchar;
  std::string widths;
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t cp = code_points[i];
    std::snprintf(hex, sizeof hex, "<%04zX> <", i + 1);
    bfchar += hex;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      std::snprintf(hex, sizeof hex, "%04X%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
    }
    bfchar += std::string(hex) + ">\n";
    widths += std::to_string(placed_glyph_width(cp)) + " ";
  }
  PdfWriter writer;
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
      std::to_string(code_points.size()) + " beginbfchar\n" + bfchar +
      "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  const int to_unicode = writer.add(PdfWriter::stream("", cmap));
  const int descriptor = writer.add(
      "<< /Type /FontDescriptor /FontName /KivGothic /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
  const int cid_font = writer.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KivGothic /CIDSystemInfo << /Registry "
      "(Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
      std::to_string(descriptor) + " 0 R /DW 1000 /W [1 [" + widths +
      "]] /CIDToGIDMap /Identity >>");
  const int font = writer.add("<< /Type /Font /Subtype /Type0 /BaseFont /KivGothic /Encoding /Identity-H "
                              "/DescendantFonts [" +
                              std::to_string(cid_font) + " 0 R] /ToUnicode " + std::to_string(to_unicode) +
                              " 0 R >>");
  std::vector<std::string> contents;
  for (const auto& page : pages) {
    std::string content;
    for (const PlacedText& piece : page) {
      char place[96];
      std::snprintf(place, sizeof place, "BT /F1 %.2f Tf %.2f %.2f Td <", piece.size, piece.x,
                    piece.y);
      content += place;
      for (char32_t cp : piece.text) {
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(glyphs.at(cp)));
        content += hex;
      }
      content += "> Tj ET\n";
    }
    contents.push_back(std::move(content));
  }
  return detail_pdf_writer::pages_pdf(writer, contents,
                                      "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
}

// One page of text in the composite font of `make_placed_text_pdf`.
inline std::string make_cid_text_pdf(const std::u32string& text) {
  return make_placed_text_pdf({{PlacedText{50, 800, 12, text}}});
}

// Pages that show only a small gray image: no text layer at all.
inline std::string make_image_only_pdf(std::size_t pages) {
  PdfWriter writer;
  const std::string content = "q 100 0 0 100 50 600 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\xC0\xFF EI Q";
  return detail_pdf_writer::pages_pdf(writer, std::vector<std::string>(pages, content), "<< >>");
}

}  // namespace kiv::test_support
