// A UI text document built from dotted identifiers and their texts, and a
// scope that makes it the current application's texts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/runtime_hooks.h"
#include "base/ui_text.h"

class FakeUiTexts : public UiTextDocument {
 public:
  // {"errors.disk_full", "Disk full"} makes the elements errors/disk_full.
  explicit FakeUiTexts(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}

  Node Root() const override { return &kRoot; }
  Node FindChild(Node node, std::string_view name) const override {
    std::string path = node == &kRoot ? std::string(name)
                                      : *static_cast<const std::string*>(node) + "." +
                                            std::string(name);
    for (const auto& [id, text] : texts_) {
      if (id == path || id.rfind(path + ".", 0) == 0) return &Intern(path);
    }
    return nullptr;
  }
  BmStr GetValueText(Node node) const override {
    if (node == &kRoot) return BmStr();
    auto it = texts_.find(*static_cast<const std::string*>(node));
    return it == texts_.end() ? BmStr() : BmStr::FromText(it->second.c_str());
  }

 private:
  // Nodes are the element paths, kept at stable addresses.
  const std::string& Intern(const std::string& path) const { return *paths_.insert(path).first; }
  static inline const int kRoot = 0;
  std::map<std::string, std::string> texts_;
  mutable std::set<std::string> paths_;
};

// Makes texts the current application's UI texts for the scope's life.
class ScopedUiTexts {
 public:
  explicit ScopedUiTexts(const FakeUiTexts* texts) : saved_(GetRuntimeHooks().ui_text_document) {
    current_ = texts;
    GetRuntimeHooks().ui_text_document = [] { return static_cast<const UiTextDocument*>(current_); };
  }
  ~ScopedUiTexts() {
    GetRuntimeHooks().ui_text_document = saved_;
    current_ = nullptr;
  }

 private:
  static inline const FakeUiTexts* current_ = nullptr;
  const UiTextDocument* (*saved_)();
};
