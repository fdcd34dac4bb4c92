// A message-box prompt for tests: it answers the prompts a test expects, in
// order, and fails the test on any other. Installed for its own lifetime.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <functional>

#include "foundation/U_UnicodeUtils.h"

namespace kf::test {

class StrictPrompt : public IWidePrompt {
public:
    struct Expected {
        QString text;     // the whole text or its heading paragraph; empty: any text
        QString caption;  // empty: any caption
        int answer = IDOK;
    };
    struct Shown {
        QString text;
        QString caption;
        uint32_t flags = 0;
    };

    StrictPrompt() : m_before(SetWidePrompt(this)) {}
    ~StrictPrompt() override
    {
        SetWidePrompt(m_before);
        EXPECT_TRUE(m_expected.empty()) << m_expected.size() << " expected prompt(s) never came, "
                                        << "the first: " << m_expected.front().text.toStdString();
    }
    StrictPrompt(const StrictPrompt&) = delete;
    StrictPrompt& operator=(const StrictPrompt&) = delete;

    void Expect(const QString& text, const QString& caption = {}, int answer = IDOK)
    {
        m_expected.push_back({text, caption, answer});
    }
    // Expected prompts that have not come yet.
    bool Pending() const { return !m_expected.empty(); }

    int MessageBox(const QString& Text, const QString& Caption, uint32_t Flags) override
    {
        m_shown.push_back({Text, Caption, Flags});
        if (m_expected.empty()) {
            ADD_FAILURE() << "unexpected prompt: \"" << Text.toStdString() << "\" ("
                          << Caption.toStdString() << ")";
            return IDCANCEL;
        }
        const Expected e = m_expected.front();
        m_expected.pop_front();
        // A box of a heading and a paragraph of details (the end-of-job
        // report) is known by its heading.
        if (!e.text.isEmpty() && !Text.startsWith(e.text + QStringLiteral("\r\n\r\n"))) {
            EXPECT_EQ(Text.toStdString(), e.text.toStdString());
        }
        if (!e.caption.isEmpty()) {
            EXPECT_EQ(Caption.toStdString(), e.caption.toStdString());
        }
        if (OnShown)
            OnShown(m_shown.back());
        return e.answer;
    }

    const std::deque<Shown>& ShownPrompts() const { return m_shown; }
    // Runs while a prompt is up (the test may look at the program's state then).
    std::function<void(const Shown&)> OnShown;

private:
    IWidePrompt* m_before;
    std::deque<Expected> m_expected;
    std::deque<Shown> m_shown;
};

}  // namespace kf::test
