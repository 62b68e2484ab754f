#include "messages/PVXMLDocument.h"

#include "core/XmlNode.h"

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

  return XmlNode::Serialise(document);
}

}  // namespace velk
