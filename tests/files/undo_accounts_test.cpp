// The files tile's Undo across a change of account: one person's history is never offered to
// the next one who signs in on the machine.
#include "files/rename.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"
#include "shell/signed_account.hpp"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::files;
using qvtest::TempDir;

namespace {

class UndoAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)forget_account();
        clear_undo_on_account_change();
        undo_journal().clear();
    }
    void TearDown() override
    {
        (void)forget_account();
        undo_journal().clear();
    }
};

TEST_F(UndoAccounts, AChangeOfAccountStartsTheHistoryAfresh)
{
    TempDir t;
    qvtest::write_text(t / "a.txt", "a");
    const Json a = { { "id", "a" } };
    const Json b = { { "id", "b" } };
    struct Step {
        const char* who; // "A", "B" or "" (signed out)
        const char* rename_from; // a rename this person makes, then
        const char* rename_to;
        bool undo_own; // undoes it, so the redo list holds it too
    };
    const Step steps[] = {
        { "A", "a.txt", "a2.txt", false },
        { "B", "a2.txt", "b.txt", true },
        { "A", "a2.txt", "a3.txt", false },
        { "", "a3.txt", "free.txt", false },
        { "A", nullptr, nullptr, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.who);
        std::string who = step.who;
        if (who.empty()) {
            ASSERT_TRUE(forget_account());
        } else {
            ASSERT_TRUE(record_account("https://p.test", who == "A" ? a : b));
        }
        // Nothing of the one before: no undo, no redo, and Undo touches nothing.
        UndoPeek peek = undo_journal().peek();
        EXPECT_FALSE(peek.undo);
        EXPECT_FALSE(peek.redo);
        EXPECT_EQ(undo_journal().undo().error().message, "nothing to undo");
        EXPECT_EQ(undo_journal().redo().error().message, "nothing to redo");
        if (!step.rename_from)
            continue;
        auto renamed = rename_item(t / step.rename_from, step.rename_to);
        ASSERT_TRUE(renamed) << renamed.error().message;
        EXPECT_EQ(undo_journal().peek().undo, "Rename \"" + std::string(step.rename_to) + "\"");
        if (step.undo_own) {
            ASSERT_TRUE(undo_journal().undo());
            EXPECT_TRUE(qvtest::exists(t / step.rename_from));
            EXPECT_EQ(undo_journal().peek().redo, "Rename \"" + std::string(step.rename_to) + "\"");
        }
    }
    // What the changes left on disk is what each person did, nothing undone for them.
    EXPECT_TRUE(qvtest::exists(t / "free.txt"));

    // Signing in again as the same account is no change: its history stays.
    ASSERT_TRUE(record_account("https://p.test", a));
    ASSERT_TRUE(rename_item(t / "free.txt", "mine.txt"));
    ASSERT_TRUE(record_account("https://p.test/", a));
    EXPECT_EQ(undo_journal().peek().undo, "Rename \"mine.txt\"");
}

} // namespace
