// The teardown of a Model's physics objects and of its dynamics world.
#include "RvModelPhysics.h"

#include <btBulletDynamicsCommon.h>

namespace Ruvio {

namespace {

// Takes a joint out of the world and deletes it.
void DeleteConstraint(btDynamicsWorld *world, btTypedConstraint *constraint) {
    // The world keeps a pointer to the joint, so the joint has to leave it before the delete.
    if (world) world->removeConstraint(constraint);
    delete constraint;
}

// Every joint of the world, from the last to the first.
void DeleteConstraints(btDynamicsWorld *world) {
    // Removal shrinks the world's list; starting at the end keeps the indices still to come valid.
    for (int i = world->getNumConstraints() - 1; i >= 0; i--) DeleteConstraint(world, world->getConstraint(i));
}

// Every collision object of the world, from the last to the first; a rigid body's motion state
// goes with it.
void DeleteCollisionObjects(btDynamicsWorld *world) {
    // This is a reference to the world's own array, which shrinks with each removal below, so the
    // loop has to run downwards.
    btCollisionObjectArray &objects = world->getCollisionObjectArray();
    for (int i = world->getNumCollisionObjects() - 1; i >= 0; i--) {
        btCollisionObject *object = objects[i];
        btRigidBody *body = btRigidBody::upcast(object);
        // The motion state is reached through the body, so it goes first. The upcast gives null
        // for an object that is not a rigid body, and such an object has no motion state to free.
        if (body && body->getMotionState()) delete body->getMotionState();
        world->removeCollisionObject(object);
        delete object;
    }
}

// T has to be the type the slot was filled with, because the void pointer carries no type to
// check. Clearing the slot makes a second DestroyPhysicsWorld stop at its null test.
template <typename T>
void DeleteSlot(void **slots, int slot) {
    delete static_cast<T *>(slots[slot]);
    slots[slot] = nullptr;
}

}  // namespace

ModelPhysicsObject::ModelPhysicsObject(btDynamicsWorld *world, btRigidBody *body, btCollisionShape *ownShape)
    : world_(world), body_(body), ownShape_(ownShape) {}

ModelPhysicsObject::~ModelPhysicsObject() {
    if (body_) {
        if (world_) {
            // DeleteConstraint shortens the list during the walk, so it runs from the last joint
            // down. A joint goes if the body is on either side of it, and the body on the other
            // side stays in the world.
            for (int i = world_->getNumConstraints() - 1; i >= 0; i--) {
                btTypedConstraint *joint = world_->getConstraint(i);
                if (&joint->getRigidBodyA() == body_ || &joint->getRigidBodyB() == body_) DeleteConstraint(world_, joint);
            }
            world_->removeRigidBody(body_);
        }
        delete body_->getMotionState();
        delete body_;
    }
    // The shape goes after the body that refers to it.
    delete ownShape_;
}

// The bodies go first, while their world still exists, because each destructor takes its body and
// joints out of it. DestroyPhysicsWorld then deletes what is left.
int ReleaseModelPhysics(MODEL_RECORD *model) {
    const MODEL_BASE_RECORD *base = model->base;
    for (int i = 0; base && model->rigidBodies && i < base->rigidBodyCount; i++) {
        MODEL_PHYSICS_BODY &entry = model->rigidBodies[i];
        if (entry.kind != 0) continue;
        delete entry.object;
        entry.object = nullptr;
        entry.body = entry.motionState = nullptr;
    }
    // The joints are only forgotten here, not deleted: some went with their bodies above, and the
    // rest go with the world below.
    for (int i = 0; base && model->joints && i < base->jointCount; i++)
        if (model->joints[i].kind == 0) model->joints[i].object = nullptr;
    DestroyPhysicsWorld(model->physicsWorld);
    return 0;
}

int DestroyPhysicsWorld(void **slots) {
    auto *world = static_cast<btDynamicsWorld *>(slots[MODEL_PHYSICS_WORLD]);
    if (!world) return -1;
    DeleteConstraints(world);
    DeleteCollisionObjects(world);
    DeleteSlot<btCollisionShape>(slots, MODEL_PHYSICS_SHARED_SHAPE);
    // The world refers to the solver, broadphase, dispatcher and configuration, so it is deleted
    // before them, and the configuration comes last.
    DeleteSlot<btDynamicsWorld>(slots, MODEL_PHYSICS_WORLD);
    DeleteSlot<btConstraintSolver>(slots, MODEL_PHYSICS_SOLVER);
    DeleteSlot<btBroadphaseInterface>(slots, MODEL_PHYSICS_BROADPHASE);
    DeleteSlot<btDispatcher>(slots, MODEL_PHYSICS_DISPATCHER);
    DeleteSlot<btCollisionConfiguration>(slots, MODEL_PHYSICS_CONFIGURATION);
    return 0;
}

}  // namespace Ruvio
