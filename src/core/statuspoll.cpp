#include "core/statuspoll.h"

void statusPollTick(StatusPollView &view)
{
    view.setEditText(view.dialogFileName());
    // The hot areas follow the text box, not the dialog: what the box shows is what counts.
    if (view.editText().isEmpty())
        view.setPlayEnabled(false);
    if (!view.editText().isEmpty())
        view.setPlayEnabled(true);
    if (view.editText().isEmpty())
        view.setStopEnabled(false);
    if (!view.editText().isEmpty())
        view.setStopEnabled(true);
}
