#include "core/PVXMLDocument.h"

#include <Poco/DOM/DOMWriter.h>
#include <Poco/XML/XMLWriter.h>

#include <sstream>

namespace velk {

PVXMLDocument::PVXMLDocument(std::unique_ptr<PVXMLElement> root) : root_(std::move(root)) {}

PVXMLDocument::PVXMLDocument(PVXMLElement* root) : root_(root) {}

PVXMLDocument::~PVXMLDocument() = default;

std::string PVXMLDocument::ToString() const {
  if (!root_) throw SkipXmlElementException("The document has no root element.");

  // A fresh DOM per call: serialising leaves the elements untouched, so a document can be
  // written any number of times.
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  // Nobody listens to DOM mutation events here; dispatching them only costs time.
  document->suspendEvents();
  Poco::AutoPtr<Poco::XML::Element> rootElement;
  try {
    rootElement = root_->ToXml(document);
  } catch (const SkipXmlElementException&) {
    // The root reports no parent; report its failure now rather than leaving it to whichever
    // document happens to be written next.
    PVXMLElement::ReportPendingFailures();
    throw;
  }
  document->appendChild(rootElement);

  Poco::XML::DOMWriter writer;
  writer.setNewLine("\n");
  writer.setOptions(Poco::XML::XMLWriter::WRITE_XML_DECLARATION |
                    Poco::XML::XMLWriter::PRETTY_PRINT);
  std::ostringstream out;
  writer.writeNode(out, document);
  return out.str();
}

}  // namespace velk
