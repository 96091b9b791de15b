#pragma once
// The demo content a new data file starts with: the user "demo" (password
// "demo", a published demo credential, stored hashed like any other), a few news
// posts and a collection of two documents. Links point at sample manifests
// under samplesBase.
#include <string>
#include <string_view>

namespace standin {

class TStore;

inline constexpr std::string_view kDefaultSamplesBase = "http://127.0.0.1:8181/samples/";
inline constexpr std::string_view kDemoLogin = "demo";
inline constexpr std::string_view kDemoPassword = "demo";
inline constexpr std::string_view kDemoDisplayName = "Demo Reader";
inline constexpr std::string_view kDemoEmail = "demo@example.org";

// The base with exactly one trailing slash.
std::string NormalizedSamplesBase(std::string_view samplesBase);

// Writes the demo content in one transaction.
void AddDemoData(TStore& store, std::string_view samplesBase);

} // namespace standin
