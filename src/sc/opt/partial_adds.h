// Merge of partial adds (CFG::MergePartialAdds) and the move absorption it starts with.
#pragma once

class CFG;
class IRInst;

// The ADD_V add takes over the move of its shared source that it writes over (its previous value)
// or that writes over it (its only reader): it writes the move's channels too, adding 0.0 there
// through a MIX of its other source, and the move goes when unread. False when add cannot be a
// candidate of the merge: the partner does not fit, or it took over the partner's mark of being
// read as a previous value. True for an add without such a partner.
bool scMergeMoveIntoAdd(IRInst* add, CFG* cfg);
