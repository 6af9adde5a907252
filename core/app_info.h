#pragma once
// The program's identity.
namespace cv {
inline constexpr const char* kAppIdentifier = "com.dravell.corvantastudio";
inline constexpr const char* kProductName = "Corvanta Studio";
inline constexpr const char* kAppVersion = "1.0.39";
}  // namespace cv
