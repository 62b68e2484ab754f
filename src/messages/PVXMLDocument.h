#pragma once

#include <memory>
#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// One XML message (a command request, a command reply) around its root element, turned into
// text when the message goes out.
class PVXMLDocument {
 public:
  // Takes ownership of the root.
  explicit PVXMLDocument(std::unique_ptr<PVXMLElement> root);
  explicit PVXMLDocument(PVXMLElement* root);
  PVXMLDocument(const PVXMLDocument&) = delete;
  PVXMLDocument& operator=(const PVXMLDocument&) = delete;
  virtual ~PVXMLDocument();

  // The whole document: XML declaration, one element per line, tab indentation, "\n" line
  // ends. Raises SkipXmlElementException when the root element itself is dropped (no root
  // counts as dropped); DOM writer exceptions go to the caller.
  std::string ToString() const;

  const PVXMLElement* GetRoot() const { return root_.get(); }

 private:
  std::unique_ptr<PVXMLElement> root_;
};

}  // namespace velk
