// The teardown of a Model's physics objects with the physics library: the bodies its entries own
// go with their joints, then the whole world goes, slot by slot.
#include "RvModel.h"
#include "RvModelPhysics.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <vector>

using namespace Ruvio;

namespace {

int MotionStatesAlive = 0;

struct COUNTED_MOTION_STATE : btDefaultMotionState {
    COUNTED_MOTION_STATE() { MotionStatesAlive++; }
    ~COUNTED_MOTION_STATE() override { MotionStatesAlive--; }
};

// A Model record with a dynamics world, two bodies owned by entries, a third body the world holds
// alone, a joint between the entries' bodies and one between an entry body and the third.
class ModelPhysics : public ::testing::Test {
protected:
    MODEL_BASE_RECORD base = {};
    MODEL_RECORD model = {};
    MODEL_PHYSICS_BODY bodies[3] = {};
    MODEL_PHYSICS_JOINT joints[2] = {};
    btDynamicsWorld *world = nullptr;

    void SetUp() override {
        MotionStatesAlive = 0;
        auto *configuration = new btDefaultCollisionConfiguration();
        auto *dispatcher = new btCollisionDispatcher(configuration);
        auto *broadphase = new btDbvtBroadphase();
        auto *solver = new btSequentialImpulseConstraintSolver();
        world = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration);
        auto *shared = new btSphereShape(0.5f);
        void *slots[6] = {configuration, dispatcher, broadphase, solver, world, shared};
        for (int i = 0; i < 6; i++) model.physicsWorld[i] = slots[i];
        base.rigidBodyCount = 3;
        base.jointCount = 2;
        model.base = &base;
        model.rigidBodies = bodies;
        model.joints = joints;
        btRigidBody *a = AddBody(new btBoxShape(btVector3(1, 1, 1)), 0);
        btRigidBody *b = AddBody(new btSphereShape(1), 1);
        bodies[2].kind = 1;  // an entry that does not own its body: the world's teardown takes it
        bodies[2].body = AddBody(shared, -1);
        joints[0].object = AddJoint(*a, *b);
        joints[1].object = AddJoint(*b, *static_cast<btRigidBody *>(bodies[2].body));
    }

    btRigidBody *AddBody(btCollisionShape *shape, int entry) {
        auto *state = new COUNTED_MOTION_STATE();
        auto *body = new btRigidBody(1.0f, state, shape, btVector3(1, 1, 1));
        world->addRigidBody(body);
        if (entry >= 0) {
            bodies[entry].object = new ModelPhysicsObject(world, body, shape);
            bodies[entry].body = body;
            bodies[entry].motionState = state;
        }
        return body;
    }

    btTypedConstraint *AddJoint(btRigidBody &a, btRigidBody &b) {
        auto *joint = new btPoint2PointConstraint(a, b, btVector3(0, 0, 0), btVector3(0, 0, 1));
        world->addConstraint(joint);
        return joint;
    }
};

TEST_F(ModelPhysics, ReleaseDeletesOwnedBodiesWithTheirJointsThenTheWorld) {
    ASSERT_EQ(world->getNumCollisionObjects(), 3);
    ASSERT_EQ(MotionStatesAlive, 3);
    EXPECT_EQ(ReleaseModelPhysics(&model), 0);
    EXPECT_EQ(MotionStatesAlive, 0) << "every body's motion state is gone";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(bodies[i].object, nullptr);
        EXPECT_EQ(bodies[i].body, nullptr);
        EXPECT_EQ(bodies[i].motionState, nullptr);
        EXPECT_EQ(joints[i].object, nullptr);
    }
    EXPECT_EQ(bodies[2].kind, 1) << "an entry of another kind is left as it is";
    for (void *slot : model.physicsWorld) EXPECT_EQ(slot, nullptr);
}

TEST_F(ModelPhysics, AnOwnedBodyLeavesTheWorldWithTheJointsThatHoldIt) {
    delete bodies[1].object;  // b is in both joints
    bodies[1].object = nullptr;
    EXPECT_EQ(world->getNumCollisionObjects(), 2);
    EXPECT_EQ(world->getNumConstraints(), 0);
    EXPECT_EQ(MotionStatesAlive, 2);
    EXPECT_EQ(ReleaseModelPhysics(&model), 0);
    EXPECT_EQ(MotionStatesAlive, 0);
}

TEST_F(ModelPhysics, DestroyingWithoutAWorldFailsAndTouchesNothing) {
    void *slots[6] = {model.physicsWorld[0], nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(DestroyPhysicsWorld(slots), -1);
    EXPECT_EQ(slots[0], model.physicsWorld[0]);
    EXPECT_EQ(ReleaseModelPhysics(&model), 0);
}

}  // namespace
