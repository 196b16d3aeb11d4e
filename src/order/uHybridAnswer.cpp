#include "order/uHybridAnswer.h"

#include <pugixml.hpp>

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "messages/uMessages.h"

namespace HybridAnswer {

namespace {

// An answer of the order service: values are the first text of an element of that name
// directly below the root, or of the root itself.
class TAnswer {
 public:
  explicit TAnswer(std::string_view Body) {
    // A body that is not XML leaves an empty document: its elements are then missing.
    if (!fDoc.load_buffer(Body.data(), Body.size(), pugi::parse_default | pugi::parse_ws_pcdata))
      fDoc.reset();
  }
  bool Has(const char* Name) const { return Element(Name); }
  // Raises when the element is missing; an element without text gives the empty text.
  std::string Text(const char* Name) const {
    pugi::xml_node e = Element(Name);
    if (!e) throw EConvertError(Format("GetNodeTextStr: No text in the the %s node", Name));
    for (pugi::xml_node n = e.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return n.value();
    return "";
  }
  // The result code; raises for a text that is not a decimal integer.
  int64_t Code() const { return StrToInt(Text("hodnota")); }

 private:
  pugi::xml_node Element(const char* Name) const {
    pugi::xml_node root = fDoc.document_element();
    if (!root) return {};
    if (std::string(root.name()) == Name) return root;
    return root.child(Name);
  }
  pugi::xml_document fDoc;
};

}  // namespace

std::string ReadHash(std::string_view Body, std::string& ErrorItem) {
  try {
    TAnswer answer(Body);
    if (answer.Code() != 0) {
      if (answer.Has("popis")) ErrorItem = answer.Text("popis");
      return "";
    }
    return answer.Has("hash") ? answer.Text("hash") : "";
  } catch (const std::exception& E) {
    ErrorItem = E.what();
    return "";
  }
}

bool CheckAnswer(std::string_view Body, std::string& KodObj, std::string& ErrorItem) {
  try {
    TAnswer answer(Body);
    if (answer.Code() != 0) {
      ErrorItem = answer.Text("popis");
      return false;
    }
    KodObj = answer.Has("kodobjednavky") ? answer.Text("kodobjednavky") : "";
    answer.Text("popis");  // required in every answer of steps 2 and 3
    return true;
  } catch (const std::exception& E) {
    ErrorItem = E.what();
    return false;
  }
}

std::string HashProblem(std::string_view Body, const std::string& Hash) {
  if (!Hash.empty()) return Format(MsgHashLength, static_cast<int>(Utf16Length(Hash)));
  try {
    TAnswer answer(Body);
    if (answer.Code() != 0) return Format(MsgOpeningRefused, answer.Text("hodnota"));
  } catch (const std::exception&) {
    // ReadHash has given the reading error already.
  }
  return MsgHashMissing;
}

}  // namespace HybridAnswer
