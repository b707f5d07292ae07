// A message presenter for the application tests: keeps the texts instead of
// showing boxes, and answers OK (or the answer set).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/services/MessagePresenter.h"

namespace oxtest {

class Boxes : public ox::IMessagePresenter {
public:
    Boxes() { ox::setMessagePresenter(this); }
    ~Boxes() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string&, ox::MsgButtons, ox::MsgIcon) override
    {
        std::lock_guard<std::mutex> g(mutex);
        texts.push_back(text);
        return answer;
    }
    std::mutex mutex;
    ox::MsgAnswer answer = ox::MsgAnswer::eOk;
    std::vector<std::string> texts;
};

} // namespace oxtest
