// tc programs that make a veth pair a VLAN trunk where the kernel has no VLAN devices: the
// egress program pushes real tags onto every frame, the ingress program pops them, so a
// capture on the veth shows tagged frames while the stacks at both ends see untagged traffic.
// The *_mirror programs also hand a copy of each untagged frame to the device MIRROR_IFINDEX
// (on egress before the tags are pushed, on ingress after they are popped), where a second
// capture records the same traffic untagged at the same moment.
//
// Built by tools/record_vlan.sh:
//   clang -O2 -g -target bpf -DQINQ=0|1 -DMIRROR_IFINDEX=N -c vlan_tag.bpf.c -o vlan_tag.o
// QINQ=0: one 802.1Q tag (TPID 0x8100), priority 5, VLAN 123.
// QINQ=1: an 802.1ad outer tag (TPID 0x88a8), priority 3, VLAN 1023, over an 802.1Q inner tag,
//         priority 0, VLAN 23.
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/pkt_cls.h>

#ifndef QINQ
#define QINQ 0
#endif
#ifndef MIRROR_IFINDEX
#define MIRROR_IFINDEX 0
#endif

#define SEC(name) __attribute__((section(name), used))
#define TCI(pcp, vid) ((__u16)(((pcp) << 13) | (vid)))

static long (*bpf_skb_vlan_push)(struct __sk_buff* skb, __be16 proto,
                                 __u16 tci) = (void*)BPF_FUNC_skb_vlan_push;
static long (*bpf_skb_vlan_pop)(struct __sk_buff* skb) = (void*)BPF_FUNC_skb_vlan_pop;
static long (*bpf_clone_redirect)(struct __sk_buff* skb, __u32 ifindex,
                                  __u64 flags) = (void*)BPF_FUNC_clone_redirect;

static __always_inline __be16 be16(__u16 x) { return (__be16)__builtin_bswap16(x); }

// The first push puts the tag in the packet's metadata; a second push moves that one into the
// frame and puts the new, outer one in the metadata. The capture writes both into the frame.
static __always_inline int push(struct __sk_buff* skb)
{
    if (QINQ) {
        if (bpf_skb_vlan_push(skb, be16(ETH_P_8021Q), TCI(0, 23)))
            return TC_ACT_SHOT;
        if (bpf_skb_vlan_push(skb, be16(ETH_P_8021AD), TCI(3, 1023)))
            return TC_ACT_SHOT;
    } else {
        if (bpf_skb_vlan_push(skb, be16(ETH_P_8021Q), TCI(5, 123)))
            return TC_ACT_SHOT;
    }
    return TC_ACT_OK;
}

// Each pop removes the outer tag and moves the next one, if any, into the metadata.
static __always_inline int pop(struct __sk_buff* skb)
{
    for (int i = 0; i < 2; i++)
        if (skb->vlan_present && bpf_skb_vlan_pop(skb))
            return TC_ACT_SHOT;
    return TC_ACT_OK;
}

SEC("tag")
int vlan_tag(struct __sk_buff* skb) { return push(skb); }

SEC("untag")
int vlan_untag(struct __sk_buff* skb) { return pop(skb); }

SEC("tag_mirror")
int vlan_tag_mirror(struct __sk_buff* skb)
{
    bpf_clone_redirect(skb, MIRROR_IFINDEX, 0);
    return push(skb);
}

SEC("untag_mirror")
int vlan_untag_mirror(struct __sk_buff* skb)
{
    int r = pop(skb);
    if (r == TC_ACT_OK)
        bpf_clone_redirect(skb, MIRROR_IFINDEX, 0);
    return r;
}

char _license[] SEC("license") = "GPL";
