// The physics objects of a Model: one rigid body per rigid-body entry of the instance, living in
// the instance's own dynamics world, and the teardown of both.
//
// The six world slots of a Model hold, slot 1 to slot 6 (array index 0 to 5): the collision
// configuration, the collision dispatcher, the broadphase, the constraint solver, the dynamics
// world and a collision shape the world's bodies may share.
#pragma once

#include "RvModel.h"

class btCollisionShape;
class btDynamicsWorld;
class btRigidBody;

namespace Ruvio {

enum MODEL_PHYSICS_SLOT {
    MODEL_PHYSICS_CONFIGURATION = 0,
    MODEL_PHYSICS_DISPATCHER = 1,
    MODEL_PHYSICS_BROADPHASE = 2,
    MODEL_PHYSICS_SOLVER = 3,
    MODEL_PHYSICS_WORLD = 4,
    MODEL_PHYSICS_SHARED_SHAPE = 5,
};

// A rigid body of an instance with its motion state and its own shape (either may be null). The
// object owns all three; its destruction takes the body out of its world first, and with it the
// joints that hold the body, since a joint cannot outlive the bodies it links.
class ModelPhysicsObject {
public:
    ModelPhysicsObject(btDynamicsWorld *world, btRigidBody *body, btCollisionShape *ownShape);
    virtual ~ModelPhysicsObject();
    ModelPhysicsObject(const ModelPhysicsObject &) = delete;
    ModelPhysicsObject &operator=(const ModelPhysicsObject &) = delete;
    btRigidBody *Body() const { return body_; }

private:
    btDynamicsWorld *world_;
    btRigidBody *body_;
    btCollisionShape *ownShape_;
};

}  // namespace Ruvio
