// Records every message box of a dialog test and answers from a queue (Yes
// when it is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/services/MessagePresenter.h"

namespace dialogtest {

class RecordingPresenter : public ox::IMessagePresenter {
public:
    RecordingPresenter() { ox::setMessagePresenter(this); }
    ~RecordingPresenter() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        boxes.push_back({text, title, icon});
        texts.push_back(text);
        if (answers.empty())
            return ox::MsgAnswer::eYes;
        const ox::MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    struct Box {
        std::string text;
        std::string title;
        ox::MsgIcon icon;
    };
    std::vector<Box> boxes;
    std::vector<std::string> texts;
    std::deque<ox::MsgAnswer> answers;
};

} // namespace dialogtest
