// Path and file helpers of the ad client. Paths use '/'; a folder text
// ends in '/'.
#pragma once
#include <string>
#include <string_view>

// The folder of the program that loaded the library, with its final '/'.
// False (out unchanged) when it cannot be found.
bool GetHostProgramFolder(std::string& out);
// Keeps everything up to and including the last '/'; false (unchanged) when
// there is none.
bool CutToFolder(std::string& path);
// Keeps what follows the last '/'; false (unchanged) when there is none.
bool CutToFileName(std::string& path);
// A file or folder is there; one trailing '/' is ignored.
bool PathExists(const std::string& path);
// Makes every missing folder above the file path.
bool MakeFolders(const std::string& filePath);
// Writes data as the whole file (made with its folders); a file written
// short is deleted.
bool SaveStringToFile(const std::string& path, std::string_view data);
// Makes a new empty file named after prefix in folder (ending in '/'),
// never through a link.
bool MakeNewFileIn(const std::string& folder, const std::string& prefix, std::string& path);
// Makes a new empty file named after prefix in the private temporary
// folder, so no other user can plant or read it.
bool MakeTempFile(const std::string& prefix, std::string& path);
