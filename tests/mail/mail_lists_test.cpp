// Value lists and the recipient and attachment lists of a message.
#include "mail/mail_lists.h"

#include <gtest/gtest.h>

#include "base/bm_variant.h"
#include "support/variant_values.h"

namespace {

// Checks how the value, recipient and attachment lists grow, shrink and get freed. Growing adds
// empty entries and keeps the earlier ones, freeing a range resets entries without removing them,
// and freeing a whole recipient or attachment list leaves its vector empty.
TEST(MailListsTest, ValueListsGrowShrinkAndFreeRanges) {
  VariantArray values;
  ASSERT_EQ(AppendVariantCopy(&values, StrValue("one")), 0);
  ASSERT_EQ(AppendVariantCopy(&values, IntValue(2)), 0);
  ASSERT_EQ(ResizeVariantArray(&values, 5), 0);
  ASSERT_EQ(values.count, 5u);
  EXPECT_EQ(TextOf(values[0]->text), "one");
  EXPECT_EQ(values[1]->kind, IntValue(2).kind);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(values[i]->kind, kKindUndefined) << i;
  // Resizing to the present count succeeds and changes nothing.
  ASSERT_EQ(ResizeVariantArray(&values, 5), 0);
  EXPECT_EQ(values.count, 5u);

  // Entry 0 goes back to undefined with an empty text, while the count stays 5, so later indexes
  // do not move.
  FreeVariantRange(&values, 0, 1);
  EXPECT_EQ(values.count, 5u);
  EXPECT_EQ(values[0]->kind, kKindUndefined);
  EXPECT_TRUE(values[0]->text.IsEmpty());
  FreeVariantRange(&values, 3, 99);  // past the end: ignored
  EXPECT_EQ(values.count, 5u);

  ASSERT_EQ(ResizeVariantArray(&values, 0), 0);
  EXPECT_EQ(values.count, 0u);
  FreeVariantArray(&values);
}

TEST(MailListsTest, RecipientAndAttachmentListsMakeEmptyEntries) {
  std::vector<MimeRecipient> recipients(1);
  recipients[0].address = BmStr::FromText("a@b");
  ASSERT_EQ(ResizeMimeHeaderList(&recipients, 2), 0);
  EXPECT_EQ(TextOf(recipients[0].address), "a@b");
  EXPECT_TRUE(recipients[1].address.IsEmpty());
  EXPECT_TRUE(recipients[1].name.IsEmpty());
  FreeMimeHeaderList(&recipients);
  EXPECT_TRUE(recipients.empty());

  std::vector<MimeAttachment> attachments;
  ASSERT_EQ(ResizeMimePartList(&attachments, 3), 0);
  EXPECT_TRUE(attachments[2].content.IsEmpty());
  ASSERT_EQ(ResizeMimePartList(&attachments, 1), 0);
  EXPECT_EQ(attachments.size(), 1u);
  FreeMimePartList(&attachments);
  // The capacity is checked because a plain clear would also give size 0 but could keep the
  // storage.
  EXPECT_EQ(attachments.capacity(), 0u);
}

}  // namespace
