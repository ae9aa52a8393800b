// SchedModel and SchedPolicy: the scheduling model of a unit and its companion decision object.
//
// Only what the target sets need to release them: a target's slot 11 makes both through
// Compiler::Alloc, and TargetSet::Release runs their destructors and gives the memory back through
// the client's free. The models themselves add their operations here.
#pragma once

class SchedModel {
public:
    virtual ~SchedModel() = default;
    int mode = 0;
};

class SchedPolicy {
public:
    virtual ~SchedPolicy() = default;
};
