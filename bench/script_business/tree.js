// A complete binary tree of 65,535 objects, built, walked and summed by
// recursion, then searched as an ordered tree.
function Build(lo, hi) {
  if (lo > hi) return null;
  var mid = lo + (hi - lo - (hi - lo) % 2) / 2;
  return {key: mid, weight: mid % 97, left: Build(lo, mid - 1), right: Build(mid + 1, hi)};
}
function Count(node) {
  if (node == null) return 0;
  return 1 + Count(node.left) + Count(node.right);
}
function Sum(node) {
  if (node == null) return 0;
  return node.weight + Sum(node.left) + Sum(node.right);
}
function Depth(node) {
  if (node == null) return 0;
  var l = Depth(node.left);
  var r = Depth(node.right);
  return 1 + (l > r ? l : r);
}
function Find(node, key) {
  var steps = 0;
  while (node != null) {
    steps++;
    if (key == node.key) return steps;
    if (key < node.key) node = node.left; else node = node.right;
  }
  return -steps;
}
function Mirror(node) {
  if (node == null) return null;
  return {key: node.key, weight: node.weight, left: Mirror(node.right), right: Mirror(node.left)};
}
function Main() {
  var checksum = 0;
  var root, mirror, steps, i;
  for (var round = 0; round < 3; round++) {
    root = Build(1, 65535);
    mirror = Mirror(root);
    steps = 0;
    for (i = 1; i <= 70000; i += 3) steps += Find(root, i);
    checksum = (checksum * 31 + Count(root) + Sum(mirror) * 3 + Depth(root) * 7 + steps) % 1000000007;
  }
  return checksum + ',' + Count(mirror) + ',' + Depth(mirror) + ',' + Sum(root);
}
