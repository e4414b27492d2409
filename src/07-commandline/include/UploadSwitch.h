/*
 * Declares the -upload switch: a FileServeOption whose extendedParse takes its own -f file option.
 * It keeps the file path and file name that getFilePath and getFileName return, and
 * UploadFileStream opens the upload from that path.
 */
#pragma once

#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Client {

// -upload -f <file_path> <target> [-<parameter> <value> ...] [<action>]
class UploadSwitch : public FileServeOption {
 public:
  UploadSwitch();

  std::string getFileOptionSyntax() const override;

  const Option& getFileOption() const { return _fileOption; }
  const std::string& getFilePath() const { return _filePath; }
  const std::string& getFileName() const { return _fileName; }

 protected:
  bool extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) override;
  void doPostProcess() override;

 private:
  Option _fileOption;
  std::string _filePath;
  std::string _fileName;
};

}  // namespace Client
}  // namespace RIDAVIZ
