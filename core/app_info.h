#pragma once
// The program's identity.
namespace cv {
inline constexpr const char* kAppIdentifier = "com.dravell.corvantastudio";
inline constexpr const char* kProductName = "Corvanta Studio";
inline constexpr const char* kAppVersion = "1.0.39";
// The installer's own identifier (its settings folder).
inline constexpr const char* kSetupAppIdentifier = "com.dravell.corvantastudio.setup";
// The update's folder in the temporary folder and its installers' names.
inline constexpr const char* kUpdateFolderName = "CorvantaStudioUpdate";
inline constexpr const char* kUpdateInstallerPrefix = "Corvanta Studio Setup ";
}  // namespace cv
