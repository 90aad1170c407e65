// The find dialog opens showing the edge and the direction the search will use.
#include <gtest/gtest.h>

#include <QRadioButton>

#include "app/dialogs/FindFrontDlg.h"

using namespace tarvex;

// Runs four cases, edge 0 or 1 with direction 0 or 1, and checks that the radio buttons and
// Settings() agree with the settings passed in. It then clicks the opposite edge and reads the
// result back through Settings().
TEST(FindFrontDlg, OpensWithTheEdgeAndDirectionOfTheSearchChecked) {
    for (int edge : {0, 1})
        for (int direction : {0, 1}) {
            SCOPED_TRACE("edge " + std::to_string(edge) + ", direction " + std::to_string(direction));
            FindSettings settings;
            settings.edge = edge;
            settings.direction = direction;
            CFindFrontDlg dlg(settings, 2, false, nullptr);
            dlg.show();
            EXPECT_EQ(dlg.RisingButton()->isChecked(), edge == 0);
            EXPECT_EQ(dlg.FallingButton()->isChecked(), edge == 1);
            EXPECT_EQ(dlg.ForwardButton()->isChecked(), direction == 0);
            EXPECT_EQ(dlg.BackwardButton()->isChecked(), direction == 1);
            EXPECT_EQ(dlg.Settings().edge, edge);
            EXPECT_EQ(dlg.Settings().direction, direction);
            // Choosing the other edge leaves the direction alone.
            (edge ? dlg.RisingButton() : dlg.FallingButton())->click();
            // Starting from edge 0 the falling button was clicked, so 1 is expected; starting from
            // edge 1 it is the reverse.
            EXPECT_EQ(dlg.Settings().edge, 1 - edge);
            EXPECT_EQ(dlg.Settings().direction, direction);
        }
}
