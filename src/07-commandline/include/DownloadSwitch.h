#pragma once

#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Client {

// -download [{-d <directory> | -f <file_path>}] <target> [-<parameter> <value> ...] [<action>]
class DownloadSwitch : public FileServeOption {
 public:
  DownloadSwitch();

  std::string getFileOptionSyntax() const override;

  const Option& getFileOption() const { return _fileOption; }
  const Option& getDirOption() const { return _dirOption; }

 protected:
  bool extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) override;

 private:
  Option _fileOption;
  Option _dirOption;
};

}  // namespace Client
}  // namespace RIDAVIZ
