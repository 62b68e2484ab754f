#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"

namespace Poco::XML {
class Element;
}

namespace velk {

class DeviceOperation;
class XmlNode;

// The device-definition files of the DeviceXML directory: lists, reads, writes and deletes them,
// selects the file of a device model, and builds the DeviceOperation a device controller drives.
// Files are read anew at every use; no state is kept, so calls may overlap.
class DeviceOperationFactory {
  VELK_SINGLETON_DECLARE(DeviceOperationFactory)

 public:
  // Largest definition file that is read.
  static constexpr uint64_t kMaxFileBytes = 1024 * 1024;

  virtual ~DeviceOperationFactory();
  DeviceOperationFactory(const DeviceOperationFactory&) = delete;
  DeviceOperationFactory& operator=(const DeviceOperationFactory&) = delete;

  std::shared_ptr<XmlNode> LoadDevXml(const std::string& fileName);
  // Writes a received lggrdev:Devices element under its FileName, straight from the parsed
  // element; a text the definition reader would refuse is not written.
  bool WriteDevXml(const Poco::XML::Element* element);
  bool DeleteDevXml(const std::string& fileName);
  std::vector<std::string> GetDevXmlFileList();
  std::shared_ptr<DeviceOperation> CreateDevOpeByFileName(const std::string& deviceKey,
                                                          const std::string& fileName,
                                                          bool appendXml);
  // path: the file's real path.
  std::shared_ptr<DeviceOperation> CreateDevOpe(const std::string& deviceKey,
                                                const std::string& path);
  std::shared_ptr<DeviceOperation> CreateDevOpeFromNode(const std::string& deviceKey,
                                                        const XmlNode& deviceNode,
                                                        const std::string& fileBaseName);
  std::shared_ptr<DeviceOperation> GetDevOpe(const std::string& manufacturer,
                                             const std::string& model, const std::string& version);
  void GetDevOpes(std::vector<std::shared_ptr<DeviceOperation>>& list,
                  const std::string& manufacturer, const std::string& model,
                  const std::string& version);

  // A plain file name of the directory: not empty, no '/' or NUL, not "." or "..".
  static bool IsPlainFileName(const std::string& fileName);
  // The directory of the definition files, created when missing: for the writers.
  static std::string WritableDirectory();
  // Parses a definition file (a regular file of at most kMaxFileBytes, external entities off);
  // throws Poco exceptions on failure.
  static std::unique_ptr<XmlNode> ParseDefinitionFile(const std::string& path);

 private:
  DeviceOperationFactory();
  // Every definition file of the directory that matches; stops after the first when `first`.
  void Select(std::vector<std::shared_ptr<DeviceOperation>>& list, const std::string& manufacturer,
              const std::string& model, const std::string& version, bool first);
};

}  // namespace velk
