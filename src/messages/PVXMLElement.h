#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk {

// Raised while a message element is built: the element that raised it is left out of the
// message, and the rest of the message goes out.
class SkipXmlElementException : public std::runtime_error {
 public:
  explicit SkipXmlElementException(const std::string& message) : std::runtime_error(message) {}
};

// Base of every XML message element. An element keeps its data in typed fields and produces
// its tag, attributes and text only when its document is serialised; an element whose value is
// not XML 1.0 text is left out of the output together with its subtree.
class PVXMLElement {
 public:
  PVXMLElement() = default;
  PVXMLElement(const PVXMLElement&) = delete;
  PVXMLElement& operator=(const PVXMLElement&) = delete;
  virtual ~PVXMLElement();

  virtual std::string GetTagName() const;
  // Sets the element's attributes on the DOM element (through SetAttribute).
  virtual void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const;
  virtual std::string GetText() const;
  // Builds the DOM element with its subtree; raises SkipXmlElementException when this element
  // itself is dropped. A dropped child is left out and logged here.
  virtual Poco::AutoPtr<Poco::XML::Element> ToXml(Poco::XML::Document* document) const;

  // Appends the child; a null pointer is ignored.
  void AddChild(std::shared_ptr<PVXMLElement> child);

  // Checks the value and sets the attribute; raises SkipXmlElementException.
  void SetAttribute(const std::string& name, const std::string& value,
                    Poco::AutoPtr<Poco::XML::Element> element) const;
  // Appends GetText as a text node when it is not empty; raises SkipXmlElementException.
  void AppendText(Poco::XML::Document* document, Poco::AutoPtr<Poco::XML::Element> element) const;

  // Elements dropped since the last report (shared by every element of every document).
  static int PendingFailureCount();
  // Reports the pending failures to the system-error manager once and clears them.
  static void ReportPendingFailures();

  std::vector<std::shared_ptr<PVXMLElement>> children;

 protected:
  // For the id attributes of a message root: dropping the root would lose the whole message,
  // so forbidden bytes are removed from the value (logged and reported) instead.
  void SetCleanedAttribute(const std::string& name, const std::string& value,
                           Poco::AutoPtr<Poco::XML::Element> element) const;

  static void CountFailure();
};

}  // namespace velk
